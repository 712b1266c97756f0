/*
 * Checks Format, Errorf, FormatFloatShortest and AppendFormatV against literal expected texts.
 * Most tests fill a local table of Case rows, so the formatting has already run when the loop
 * starts comparing got with want. The loops use EXPECT_EQ, which carries on after a mismatch, so
 * one run reports each differing row of a table. The remaining checks cover what such a table
 * cannot show: the causes an error keeps, operands built as records, and the size limit on
 * appending. The tests share no state.
 */
#include "base/format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace base {
namespace {

// Holds finished strings, not the format or its operands, so a failure in a loop shows only the
// two texts; find the row by its expected text.
struct Case {
  std::string got;
  std::string want;
};

// The "%+v" row passes a plain string that happens to look like a record, so it must come out
// unchanged. In the "%q" row the control bytes and the invalid UTF-8 byte 0xff become \x escapes.
TEST(FormatTest, SystemMessageVerbs) {
  Error cause = Error::New("dial failed");
  const Case cases[] = {
      {Format("failed to find gid from %q: %w", "wheel x", cause),
       "failed to find gid from \"wheel x\": dial failed"},
      {Format("unexpected number of IDs in metadata: (%d)", 2),
       "unexpected number of IDs in metadata: (2)"},
      {Format("invalid value at %s: is a %T", "username_template", 5.0),
       "invalid value at username_template: is a float64"},
      {Format("%v|%v|%v|%v", true, -7, 2.5, nullptr), "true|-7|2.5|<nil>"},
      {Format("%d|%v", uint32_t{4000000000u}, int64_t{-9}), "4000000000|-9"},
      {Format("%q", "tab\there \"q\" \x01 \x7f \xff"),
       "\"tab\\there \\\"q\\\" \\x01 \\x7f \\xff\""},
      {Format("%+v", "{Knock:true Ack:false Error:}"), "{Knock:true Ack:false Error:}"},
      {Format("100%%"), "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// A mismatched operand is still consumed and shown with its type, except nil, which has none to
// show. The "%[3]d" and "%[2]s %[1]s" rows also pin that no EXTRA note follows once a format uses
// explicit indexes, even with the lone operand 1 left unprinted.
TEST(FormatTest, WrongMissingAndExtraOperands) {
  const Case cases[] = {
      {Format("%d", "hi"), "%!d(string=hi)"},
      {Format("%s", 5), "%!s(int=5)"},
      {Format("%s %s", "a"), "a %!s(MISSING)"},
      {Format("%s", "a", 3, "b"), "a%!(EXTRA int=3, string=b)"},
      {Format("%s", nullptr), "%!s(<nil>)"},
      {Format("trailing %"), "trailing %!(NOVERB)"},
      {Format("%[3]d", 1), "%!d(BADINDEX)"},
      {Format("%[2]s %[1]s", "a", "b"), "b a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The sign counts towards a zero-padded width: -42 in "%05d" gives "-0042", five characters. A "*"
// takes its operand before the value does, so in the BADWIDTH row "x" is used up as the width and
// 7 still prints, unpadded.
TEST(FormatTest, WidthsPrecisionsAndFlags) {
  const Case cases[] = {
      {Format("[%5d|%-5d|%05d|%+d|%x|%#x|%X|%o|%b]", 42, 42, -42, 3, 255, 255, 255, 8, 5),
       "[   42|42   |-0042|+3|ff|0xff|FF|10|101]"},
      {Format("[%6.2f|%.3s|%8s|%-4s|%e]", 3.14159, "abcdef", "r", "l", 1234.5),
       "[  3.14|abc|       r|l   |1.234500e+03]"},
      {Format("%*d", 4, 7), "   7"},
      {Format("%*d", "x", 7), "%!(BADWIDTH)7"},
      {Format("%.*d", 10000000, 7), "%!(BADPREC)7"},
      {Format("%c%c|%U", 'G', 0x4E16, 0x41), "G\xe4\xb8\x96|U+0041"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, ShortestFloats) {
  const Case cases[] = {
      {FormatFloatShortest(1e6), "1e+06"},
      {FormatFloatShortest(123456), "123456"},
      {FormatFloatShortest(0.0001), "0.0001"},
      {FormatFloatShortest(0.00001), "1e-05"},
      {FormatFloatShortest(0.1), "0.1"},
      {FormatFloatShortest(-2.5), "-2.5"},
      {FormatFloatShortest(1234567.0), "1.234567e+06"},
      {FormatFloatShortest(std::numeric_limits<double>::infinity()), "+Inf"},
      {FormatFloatShortest(std::nan("")), "NaN"},
      {Format("%v %f", -std::numeric_limits<double>::infinity(), std::nan("")), "-Inf NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, ErrorfKeepsEveryWrappedCause) {
  Error a = Error::New("a");
  Error b = Error::New("b");
  // The temporary error "c" is only viewed by its FmtArg, which is enough because it lives until
  // the end of this full expression. Its %v adds text but no cause, hence two causes below.
  Error e = Errorf("both: %w and %w, not %v", a, b, Error::New("c"));
  EXPECT_EQ(e.text(), "both: a and b, not c");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_TRUE(e.Is(a));
  EXPECT_TRUE(e.Is(b));
  EXPECT_TRUE(Errorf("plain %s", "x").causes().empty());
}

// Negative numbers print as sign and magnitude, so -255 in hex is "-ff". An explicit index also
// moves the operand cursor: after "%#[1]x" prints 16, the plain "%#x" goes on with operand 2 and
// prints 17 as 0x11. Zero with precision 0 prints nothing.
TEST(FormatTest, IntegerVerbsAndFlags) {
  const Case cases[] = {
      {Format("[%+d|% d|%x|%X|%o|%#o|%O|%b|%#b]", 5, 5, -255, 255, 8, 8, 8, 5, 5),
       "[+5| 5|-ff|FF|10|010|0o10|101|0b101]"},
      {Format("[%c|%q|%q|%U|%#U|%.6U]", 65, 'x', '\'', 0x1F600, 65, 0x41),
       "[A|'x'|'\\''|U+1F600|U+0041 'A'|U+000041]"},
      {Format("[%08d|%-8d|%.3d|%8.3d|%.0d]", -42, 42, 7, 7, 0),
       "[-0000042|42      |007|     007|]"},
      {Format("%d %d %#[1]x %#x", 16, 17), "16 17 0x10 0x11"},
      {Format("%v|%d", static_cast<unsigned char>(200), uint64_t{18446744073709551615u}),
       "200|18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// "%b" prints the integer mantissa and a power of two: 4503599627370496 is 2^52, and times 2^-52
// that is 1.0. In hex form 3.0 is 1.5 * 2, so "0x1.8p+01". The "#" flag keeps trailing zeros and
// the decimal point.
TEST(FormatTest, FloatVerbs) {
  const Case cases[] = {
      {Format("[%5.1f|%-10.3e|%08.3f|%+.2e|%F]", 3.14159, 1234.5678, -3.14159, 12345.0, 2.5),
       "[  3.1|1.235e+03 |-003.142|+1.23e+04|2.500000]"},
      {Format("[%g|%g|%G|%.3g|%e]", 1e21, 100000.0, 1e-7, 1234.5678, 0.0),
       "[1e+21|100000|1E-07|1.23e+03|0.000000e+00]"},
      {Format("[%x|%X|%x|%.1x|%b]", 1.0, 1.0, 3.0, 1.0, 1.0),
       "[0x1p+00|0X1P+00|0x1.8p+01|0x1.0p+00|4503599627370496p-52]"},
      {Format("[%#g|%#.3g|%#.0f|% .1f|%+v]", 1.0, 1.0, 1.0, 2.0, 1.5),
       "[1.00000|1.00|1.| 2.0|1.5]"},
      {Format("[%5.1f|%-6v|%06v]", std::numeric_limits<double>::infinity(), std::nan(""), -1.5),
       "[ +Inf|NaN   |-001.5]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Precision counts characters for "%s" but bytes for "%x": "%.2s" keeps the two-byte é whole and
// yields three bytes, while "%.1x" of "hi" yields just 68. "%10.4v" cuts to "abcd" first, then
// pads with six spaces. "%#q" falls back to double quotes when the text holds a backquote.
TEST(FormatTest, TextVerbs) {
  const Case cases[] = {
      {Format("[%x|% x|%#x|% #x|%X|%.1x]", "hello", "hi", "hi", "hi", "hi", "hi"),
       "[68656c6c6f|68 69|0x6869|0x68 0x69|6869|68]"},
      {Format("[%q|%#q|%+q|%#q]", "hi\n", "hi", "\xc3\xa9", "a`b"),
       "[\"hi\\n\"|`hi`|\"\\u00e9\"|\"a`b\"]"},
      {Format("[%.2s|%5s|%-5s|%10.4v|%t|%5t]", "h\xc3\xa9llo", "ab", "ab", "abcdefgh", true, false),
       "[h\xc3\xa9|   ab|ab   |      abcd|true|false]"},
      {Format("%#v|%#v|%#v", "a\"b", 42, uint64_t{255}), "\"a\\\"b\"|42|0xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// In "%[3]*.[2]*[1]f" the width 6 comes from operand 3, the precision 2 from operand 2 and the
// value from operand 1. A negative "*" width means left-aligned, so -4 gives "7   ", but a
// negative precision is an error. 1000001 is one past the largest accepted width.
TEST(FormatTest, ErrorFormsKeepTheFlagsInForce) {
  const Case cases[] = {
      {Format("%d", true), "%!d(bool=true)"},
      {Format("%5d", "hi"), "%!d(string=   hi)"},
      {Format("%z", 1.5), "%!z(float64=1.5)"},
      {Format("%!"), "%!!(MISSING)"},
      {Format("%d", 1, 2), "1%!(EXTRA int=2)"},
      {Format("%[2]*[1]d", 12, 5), "   12"},
      {Format("%[3]*.[2]*[1]f", 12.0, 2, 6), " 12.00"},
      {Format("%[0]d|%[x]d|%[2d", 1), "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      {Format("%.*d|%-*d|%*d", -1, 7, 4, 7, -4, 7), "%!(BADPREC)7|7   |7   "},
      {Format("%*d", 1000001, 7), "%!(BADWIDTH)7"},
      // A literal width past the bound swallows the rest of the format.
      {Format("%99999999d and more", 1), "%!(NOVERB)%!(EXTRA int=1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, RecordsPrintTheirFields) {
  const FmtArg fields[] = {FmtArg("john"), FmtArg("ro")};
  const std::string_view names[] = {"DisplayName", "RoleName"};
  // The record only points into the two arrays above, so they must stay alive for as long as it is
  // formatted.
  FmtArg rec = FmtArg::Struct("tmpl.UsernameMetadata", fields, names);
  EXPECT_EQ(Format("%v|%+v|%s|%T", rec, rec, rec, rec),
            "{john ro}|{DisplayName:john RoleName:ro}|{john ro}|tmpl.UsernameMetadata");
  EXPECT_EQ(Format("%#v", rec), "tmpl.UsernameMetadata{DisplayName:\"john\", RoleName:\"ro\"}");
  // The verb is applied field by field, so the mismatch is reported for each string inside the
  // braces, not once for the record.
  EXPECT_EQ(Format("%d", rec), "{%!d(string=john) %!d(string=ro)}");
}

TEST(FormatTest, AppendStopsAtTheLimit) {
  std::string out = "x";
  const FmtArg args[] = {FmtArg("a")};
  // The limit covers the whole string, including the "x" already there: 1 + 10 = 11 bytes just
  // fits.
  EXPECT_TRUE(AppendFormatV(&out, "%10s", args, 11));
  EXPECT_EQ(out, "x         a");
  out.clear();
  EXPECT_FALSE(AppendFormatV(&out, "%999999s%999999s", args, 1000));
  EXPECT_LE(out.size(), 1000u);
}

}  // namespace
}  // namespace base
