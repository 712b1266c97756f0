/*
 * Exercises username templates from source text to rendered name or error message, using only
 * NewTemplate and Generate. Render does both steps at once and ErrorOf turns the outcome into
 * text, so most tests are tables of a template and what it should give. Output with random or
 * time-dependent parts is matched by regular expression, other output and most errors by exact
 * text. The prefix "unable to parse template: " or "unable to apply template: " shows which of the
 * two steps refused a template.
 */
#include "tmpl/string_template.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tmpl {
namespace {

// The engine's default username template, as operators see it.
constexpr char kDefaultTemplate[] =
    R"({{ printf "Q_%s_%s_%s_%s" (.DisplayName | truncate 8) (.RoleName | truncate 8) (random 20) (unix_time) | truncate 30 | uppercase | replace "-" "_" | replace "." "_" }})";

const UsernameMetadata kJohn{"john.doe-admin", "readonly"};

// Errors of compiling and of rendering come back the same way; a caller tells them apart by the
// prefix of the text.
base::Result<std::string> Render(const std::string& text, const UsernameMetadata& md = kJohn) {
  base::Result<StringTemplate> t = NewTemplate(Template(text));
  if (!t.ok()) return t.error();
  return t->Generate(md);
}

// An unexpected success turns into a text that matches no wanted error, so the failing comparison
// also shows what was rendered.
std::string ErrorOf(const std::string& text, const UsernameMetadata& md = kJohn) {
  base::Result<std::string> r = Render(text, md);
  return r.ok() ? "no error, got: " + *r : r.error().text();
}

TEST(NewTemplateTest, LimitsAndMessages) {
  EXPECT_EQ(NewTemplate(Template("")).error().text(), "missing template");
  // With no arguments the variadic overload is chosen and passes on an empty vector, so no option
  // sets a source.
  EXPECT_EQ(NewTemplate().error().text(), "missing template");
  // The limit is exclusive: 100,000 characters are refused and 99,999 are accepted and rendered in
  // full.
  EXPECT_EQ(NewTemplate(Template(std::string(100000, 'a'))).error().text(),
            "template too large, length of template must be less than 100,000");
  base::Result<std::string> longest = Render(std::string(99999, 'a'));
  ASSERT_TRUE(longest.ok()) << longest.error().text();
  EXPECT_EQ(longest->size(), 99999u);
}

TEST(NewTemplateTest, OptionsApplyInOrderAndTheirFailuresAreCombined) {
  // The second Template overwrites the source set by the first, which shows that the options run
  // in order and the last one wins.
  base::Result<StringTemplate> t = NewTemplate(Template("first"), Template("{{.RoleName}}"));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->RawTemplateForTesting(), "{{.RoleName}}");
  Option failing = [](StringTemplate*) { return base::Status(base::Error::New("bad option")); };
  // A single failure is returned as it is, without the heading that counts the errors.
  EXPECT_EQ(NewTemplate(Template("x"), failing).error().text(), "bad option");
  base::Result<StringTemplate> both = NewTemplate(failing, failing);
  ASSERT_FALSE(both.ok());
  // Both failures must remain reachable as causes, not just as lines of the combined text.
  EXPECT_EQ(both.error().causes().size(), 2u);
}

TEST(GenerateTest, ZeroTemplateIsNotInitialised) {
  // Built without NewTemplate, so it has neither a source nor a parsed program.
  StringTemplate zero;
  EXPECT_EQ(zero.Generate(kJohn).error().text(), "failed to generate: template not initialized");
}

TEST(GenerateTest, DefaultTemplate) {
  base::Result<StringTemplate> t = NewTemplate(Template(kDefaultTemplate));
  ASSERT_TRUE(t.ok()) << t.error().text();
  base::Result<std::string> name = t->Generate(kJohn);
  ASSERT_TRUE(name.ok()) << name.error().text();
  // "Q_" (2), "john.doe" (8), "_" (1), "readonly" (8) and "_" (1) make 20 characters, so the cut
  // to 30 keeps 10 of the 20 random ones and nothing of the time. The dot turns into "_" only
  // after the cut.
  EXPECT_TRUE(std::regex_match(*name, std::regex("Q_JOHN_DOE_READONLY_[A-Z0-9]{10}"))) << *name;
  // Empty metadata, as the engine's trial rendering uses: 20 random characters and the
  // start of the time survive the cut to 30.
  base::Result<std::string> empty = t->Generate({});
  ASSERT_TRUE(empty.ok());
  // With both texts empty the fixed part is "Q___" (4). The 20 random characters and "_" bring it
  // to 25, which leaves room for 5 digits of the time.
  EXPECT_TRUE(std::regex_match(*empty, std::regex("Q___[A-Z0-9]{20}_[0-9]{5}"))) << *empty;
  // The time is cut off for this metadata, so only the random part can make the two names differ.
  EXPECT_NE(*t->Generate(kJohn), *name);
}

TEST(GenerateTest, OneTemplateRendersFromManyThreads) {
  base::Result<StringTemplate> t = NewTemplate(Template(kDefaultTemplate));
  ASSERT_TRUE(t.ok());
  // Sized before the threads start: each thread writes just its own element, so no lock is needed
  // and nothing is reallocated under them.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); i++) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { names[i] = t->Generate(kJohn).value(); });
  }
  for (std::thread& th : threads) th.join();
  // The first 20 characters are the fixed part of the name; what follows is random.
  for (const std::string& n : names) EXPECT_EQ(n.substr(0, 20), "Q_JOHN_DOE_READONLY_");
}

struct RenderCase {
  const char* text;
  UsernameMetadata md;
  // Dots, bars, braces and other special characters meant literally have to be escaped.
  const char* want;  // a regular expression over the whole output
};

// Covers pipelines, branches, loops, named templates, number forms and the built-in functions.
// Where the result depends on the clock or on random data, the pattern fixes only the length and
// the alphabet, such as 13 digits for unix_time_millis.
TEST(GenerateTest, TemplatesOperatorsWrite) {
  // Some results worth tracing: truncate_sha256 12 keeps "john" and adds 8 hex digits. The loop
  // over 5 skips 1 by continue and breaks at 4, which leaves "023". print puts a space only
  // between operands that are both not strings, hence "a1 2b". In the case with `and "" (index ""
  // 5)` the empty first argument decides, so the index out of range is not evaluated and causes no
  // error. 017 is read as octal and gives 15.
  const RenderCase cases[] = {
      {"{{.DisplayName}}_{{.RoleName}}", kJohn, "john\\.doe-admin_readonly"},
      {"v_{{.DisplayName | truncate 10}}_{{.RoleName | truncate 10}}_{{random 8}}", kJohn,
       "v_john\\.doe-a_readonly_[A-Za-z0-9]{8}"},
      {R"({{ printf "v-%s-%s-%s-%s" (.DisplayName | truncate 15) (.RoleName | truncate 15) (random 20) (unix_time) | truncate 63 | lowercase }})",
       kJohn, "v-john\\.doe-admin-readonly-[a-z0-9]{20}-[0-9]{10}"},
      {R"({{.RoleName | uppercase | replace "O" "0"}})", kJohn, "READ0NLY"},
      {"{{if .DisplayName}}{{.DisplayName}}{{else}}anon{{end}}_{{.RoleName}}",
       {"", "ro"},
       "anon_ro"},
      {"{{if eq .RoleName \"admin\" \"root\"}}A{{else if ne .RoleName \"\"}}U{{else}}N{{end}}",
       {"x", "root"},
       "A"},
      {"  {{- /* the role only */ -}}  user_{{ .RoleName -}} \n ", kJohn, "user_readonly"},
      {"{{ .DisplayName | truncate_sha256 12 }}", kJohn, "johnb6ca8394"},
      {"{{ sha256 .RoleName | truncate 8 }}-{{ base64 .RoleName }}", kJohn,
       "8171bacf-cmVhZG9ubHk="},
      {R"({{ printf "%s_%s" .DisplayName .RoleName | replace "." "_" | truncate 12 }})", kJohn,
       "john_doe-adm"},
      {"{{ $n := .RoleName | lowercase }}{{ $n }}-{{ len $n }}{{ $n = \"x\" }}{{ $n }}", kJohn,
       "readonly-8x"},
      {"{{ with .RoleName }}{{ . | uppercase }}{{ else }}none{{ end }}", {"", ""}, "none"},
      {R"({{ (.DisplayName | truncate 4) }}-{{ timestamp "20060102" }})", kJohn, "john-[0-9]{8}"},
      {"{{ uuid }}", kJohn, "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"},
      {"{{ unix_time_millis }}", kJohn, "[0-9]{13}"},
      {" \n\t ", kJohn, " \n\t "},
      {R"({{ index .RoleName 0 | printf "%c" }}{{ slice .DisplayName 4 }})", kJohn,
       "r\\.doe-admin"},
      {"{{ range $i := 3 }}{{ if $i }},{{ end }}{{ $i }}{{ end }}", kJohn, "0,1,2"},
      {"{{ range 5 }}{{ if eq . 1 }}{{ continue }}{{ end }}{{ if gt . 3 }}{{ break }}{{ end }}{{ . "
       "}}{{ end }}",
       kJohn, "023"},
      {"{{ range 0 }}x{{ else }}empty{{ end }}", kJohn, "empty"},
      {R"({{ define "short" }}{{ . | truncate 3 }}{{ end }}{{ template "short" .RoleName }}-{{ block "b" . }}{{ .DisplayName | truncate 2 }}{{ end }})",
       kJohn, "rea-jo"},
      {R"({{ print "a" 1 2 "b" }}|{{ println "x" 3 }}|{{ print . }})", kJohn,
       "a1 2b\\|x 3\n\\|\\{john\\.doe-admin readonly\\}"},
      {R"({{ and .DisplayName .RoleName }}|{{ or "" .RoleName }}|{{ not .DisplayName }}|{{ and "" (index "" 5) }})",
       kJohn, "readonly\\|readonly\\|false\\|"},
      {R"({{ html "<a href='x'>&" }}|{{ js "it's <b>" }}|{{ urlquery "a b/c" }})", kJohn,
       "&lt;a href=&#39;x&#39;&gt;&amp;\\|it\\\\'s \\\\u003Cb\\\\u003E\\|a\\+b%2Fc"},
      {R"({{ printf "%05d|%x|%-4s|%.2f|%q|%v|%t" 42 255 "ab" 3.14159 "q" 1e6 true }})", kJohn,
       "00042\\|ff\\|ab  \\|3\\.14\\|\"q\"\\|1e\\+06\\|true"},
      {"{{ 0x1F }} {{ 0o17 }} {{ 017 }} {{ 0b101 }} {{ 1_000 }} {{ 'a' }} {{ 1.5 }} {{ `r\\n` }} "
       "{{ \"\\u00e9\\x41\" }}",
       kJohn,
       "31 15 15 5 1000 97 1\\.5 r\\\\n \xc3\xa9"
       "A"},
      {"{{ $ }}{{ $x := . }}{{ $x.RoleName }}{{ (.RoleName) }}", kJohn,
       "\\{john\\.doe-admin readonly\\}readonlyreadonly"},
      {"{{ lt 1 2 }} {{ le 2 2 }} {{ ge \"a\" \"b\" }} {{ eq 1.5 1.5 }} {{ eq (index \"a\" 0) 97 "
       "}}",
       kJohn, "true true false true true"},
  };
  for (const RenderCase& c : cases) {
    // Each case is compiled afresh, so no variable or definition carries over to the next one.
    base::Result<std::string> got = Render(c.text, c.md);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    // regex_match has to cover the whole output, so stray text before or after the name fails the
    // case.
    EXPECT_TRUE(std::regex_match(*got, std::regex(c.want))) << c.text << " gave [" << *got << "]";
  }
}

// Gives an empty string when n is zero or negative.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Less common behaviour, compared by exact text because none of it depends on time or chance.
TEST(GenerateTest, EngineSemanticsBeyondTheUsualTemplates) {
  // {{template "T"}} passes no data, so a field inside prints "<no value>" instead of failing.
  // Wrong printf arguments are reported within the output, as in "%!d(MISSING)", and are no errors
  // either. A piped value becomes the last argument: 1 piped into printf "%d-%d" 2 gives "2-1". In
  // the "else with" case the empty $x makes the first branch false, and the second one sets the
  // dot to the role name.
  const std::pair<const char*, const char*> cases[] = {
      {R"({{define "T"}}{{.RoleName}}{{end}}{{template "T"}})", "<no value>"},
      {R"({{with $x := ""}}{{$x}}{{else with .RoleName}}<{{.}}>{{end}})", "<readonly>"},
      {R"({{printf "%*d|%.*d" 10000000 1 10000001 2}})", "%!(BADWIDTH)1|%!(BADPREC)2"},
      {R"({{printf "%d %s"}}|{{printf "%d" "x" 5}})",
       "%!d(MISSING) %!s(MISSING)|%!d(string=x)%!(EXTRA int=5)"},
      {R"({{print nil}} {{printf "%v|%T|%T|%T" nil 1 1.5 (index "a" 0)}})",
       "<nil> <nil>|int|float64|uint8"},
      {R"({{ 1 | printf "%d-%d" 2 }}|{{ "x" | or "" }}|{{ "y" | and 1 }})", "2-1|x|y"},
      {R"({{printf "%+v|%#v" . .RoleName}})",
       "{DisplayName:john.doe-admin RoleName:readonly}|\"readonly\""},
      {"{{ if and (eq (len .RoleName) 8) (lt 1 2) }}yes{{ end }}", "yes"},
  };
  for (const auto& [text, want] : cases) {
    base::Result<std::string> got = Render(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().text();
    EXPECT_EQ(*got, want) << text;
  }
}

struct ErrorCase {
  // A std::string and not a pointer, since some templates are put together at run time.
  std::string text;
  // The text without the prefix of the failing step; RenderingIsBounded looks for it anywhere in
  // the message.
  const char* want;
};

// These templates have to fail in NewTemplate already, before any metadata is involved.
TEST(NewTemplateTest, ParseErrorsNameTheTemplateAndLine) {
  // 150 nested parentheses go past the depth limit of 100, so the parser must stop with an error
  // instead of recursing further.
  const std::string deep = "{{" + std::string(150, '(') + "1" + std::string(150, ')') + "}}";
  const ErrorCase cases[] = {
      {"{{foo}}", "template: template:1: function \"foo\" not defined"},
      {"{{.DisplayName", "template: template:1: unclosed action"},
      {"a\n{{if .RoleName}}", "template: template:2: unexpected EOF"},
      {"{{end}}", "template: template:1: unexpected {{end}}"},
      {"{{else}}", "template: template:1: unexpected {{else}}"},
      {"{{$x}}", "template: template:1: undefined variable \"$x\""},
      {"{{break}}", "template: template:1: {{break}} outside {{range}}"},
      {"{{\"open}}", "template: template:1: unterminated quoted string"},
      {"{{printf \"%s\" | 1}}", "template: template:1: non executable command in pipeline stage 2"},
      {"{{3x}}", "template: template:1: bad number syntax: \"3x\""},
      {"{{.RoleName-}}", "template: template:1: bad character U+002D '-'"},
      {"{{/* x */ 1}}", "template: template:1: comment ends before closing delimiter"},
      {"{{template}}", "template: template:1: unexpected \"}}\" in template clause"},
      {"{{if}}{{end}}", "template: template:1: missing value for if"},
      {"{{)}}", "template: template:1: unexpected right paren"},
      {"{{\"\\q\"}}", "template: template:1: invalid syntax"},
      {"{{99999999999999999999}}", "template: template:1: integer overflow: 99999999999999999999"},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}",
       "template: template:1: template: multiple definition of template \"a\""},
      {deep, "template: template:1: max expression depth exceeded (100)"},
  };
  for (const ErrorCase& c : cases) {
    base::Result<StringTemplate> t = NewTemplate(Template(c.text));
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().text(), std::string("unable to parse template: ") + c.want) << c.text;
  }
}

// All of these parse, since the parser does not know the fields, types or argument counts that
// they get wrong.
TEST(GenerateTest, RenderErrorsNameTheNodeAndPosition) {
  // Positions read LINE:COLUMN, with the column counted from 0: in "{{.Foo}}" the field stands at
  // 2, and on the second line of the next case .X stands at 14. The quoted node text is shortened
  // when long, so "truncate_sha256 8 .RoleName" appears as its first 20 characters and dots. An
  // undefined template is found only here, because parsing does not look the name up. The last
  // case names "T", the tree being run, not the main one.
  const ErrorCase cases[] = {
      {"{{.Foo}}",
       "template: template:1:2: executing \"template\" at <.Foo>: can't evaluate field Foo in type "
       "tmpl.UsernameMetadata"},
      {"a\nb {{ .RoleName.X }}",
       "template: template:2:14: executing \"template\" at <.RoleName.X>: can't evaluate field X "
       "in "
       "type string"},
      {"{{.RoleName | truncate 0}}",
       "template: template:1:14: executing \"template\" at <truncate 0>: error calling truncate: "
       "max "
       "length must be > 0 but was 0"},
      {"{{truncate_sha256 8 .RoleName}}",
       "template: template:1:2: executing \"template\" at <truncate_sha256 8 .R...>: error calling "
       "truncate_sha256: max length must be > 8 but was 8"},
      {"{{uppercase 5}}",
       "template: template:1:12: executing \"template\" at <5>: expected string; found 5"},
      {"{{random .RoleName}}",
       "template: template:1:9: executing \"template\" at <.RoleName>: wrong type for value; "
       "expected int; got string"},
      {"{{random -1}}",
       "template: template:1:2: executing \"template\" at <random -1>: error calling random: count "
       "must not be negative but was -1"},
      {"{{len 5}}",
       "template: template:1:2: executing \"template\" at <len 5>: error calling len: "
       "len of type int"},
      {"{{index .RoleName 99}}",
       "template: template:1:2: executing \"template\" at <index .RoleName 99>: error calling "
       "index: "
       "index out of range: 99"},
      {"{{lt 1 \"a\"}}",
       "template: template:1:2: executing \"template\" at <lt 1 \"a\">: error "
       "calling lt: incompatible types for comparison"},
      {"{{template \"none\"}}",
       "template: template:1:11: executing \"template\" at <{{template \"none\"}}>: template "
       "\"none\" "
       "not defined"},
      {"{{.RoleName 1}}",
       "template: template:1:2: executing \"template\" at <.RoleName>: RoleName "
       "has arguments but cannot be invoked as function"},
      {"{{printf}}",
       "template: template:1:2: executing \"template\" at <printf>: wrong number of "
       "args for printf: want at least 1 got 0"},
      {"{{truncate 1 2 3}}",
       "template: template:1:2: executing \"template\" at <truncate>: wrong "
       "number of args for truncate: want 2 got 3"},
      {"{{nil}}", "template: template:1:2: executing \"template\" at <nil>: nil is not a command"},
      {"{{1 2}}",
       "template: template:1:2: executing \"template\" at <1>: can't give argument to "
       "non-function 1"},
      {"{{range .RoleName}}{{end}}",
       "template: template:1:8: executing \"template\" at <.RoleName>: range can't iterate over "
       "readonly"},
      {"{{define \"T\"}}{{.X}}{{end}}{{template \"T\" .}}",
       "template: template:1:16: executing \"T\" at <.X>: can't evaluate field X in type "
       "tmpl.UsernameMetadata"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), std::string("unable to apply template: ") + c.want) << c.text;
  }
}

// Each layer wraps the one below, so a caller can get at the plain error of the function without
// taking the message apart.
TEST(GenerateTest, FunctionErrorsStayReachable) {
  base::Result<std::string> r = Render("{{truncate 0 .RoleName}}");
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().causes().size(), 1u);
  // The outer error comes from Generate; its one cause is the execution error with name and
  // position, and the cause of that is what truncate returned.
  const base::Error& exec = r.error().causes()[0];
  ASSERT_EQ(exec.causes().size(), 1u);
  EXPECT_EQ(exec.causes()[0].text(), "max length must be > 0 but was 0");
}

// Small templates that ask for huge results have to end in an error. Each case is built to reach
// one particular limit before the others.
TEST(GenerateTest, RenderingIsBounded) {
  // Nested loops share one count: 1000 times 1001 exceeds 1000000 though neither range does alone.
  // 2000 pieces of 1000 bytes each fit but their sum exceeds the output limit. With 30 nested ifs
  // per call, the recursion passes 1000 levels of nesting after some 33 calls, well before 100
  // templates deep. 1000 outer and 999000 inner iterations make exactly 1000000, which the range
  // limit allows, so the 20 assignments in each inner round must run into the work limit.
  const ErrorCase cases[] = {
      {"{{range 1000001}}{{end}}", "range exceeds the limit of 1000000 iterations"},
      {"{{range 1000}}{{range 1001}}{{end}}{{end}}",
       "range exceeds the limit of 1000000 iterations"},
      {"{{range 2000}}{{printf \"%1000s\" \"\"}}{{end}}",
       "output exceeds the limit of 1048576 bytes"},
      {"{{printf \"%9999999s\" \"\"}}",
       "error calling printf: result exceeds the limit of 1048576 bytes"},
      {"{{$x := printf \"%1000000s\" \"\"}}{{replace \"\" \"ab\" $x}}",
       "error calling replace: result exceeds the limit of 1048576 bytes"},
      {"{{random 100000000}}",
       "error calling random: count 100000000 exceeds the limit of 1048576"},
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}",
       "exceeded maximum template depth (100)"},
      {"{{define \"r\"}}" + Repeat("{{if 1}}", 30) + "{{template \"r\"}}" + Repeat("{{end}}", 30) +
           "{{end}}{{template \"r\"}}",
       "exceeded maximum nesting depth (1000)"},
      {"{{range 1000}}{{range 999}}" + Repeat("{{$a := 1}}", 20) + "{{end}}{{end}}",
       "rendering exceeds the work limit"},
      {"{{$x := printf \"%1000000s\" \"\"}}{{range 1000000}}{{sha256 $x}}{{end}}",
       "rendering exceeds the work limit"},
  };
  for (const ErrorCase& c : cases) {
    std::string err = ErrorOf(c.text);
    // rfind with position 0 tests whether the message starts with this prefix.
    EXPECT_EQ(err.rfind("unable to apply template: template: template:", 0), 0u) << err;
    // The wanted text is searched for inside the message, because position and node text stand in
    // front of it.
    EXPECT_NE(err.find(c.want), std::string::npos) << c.text << ": " << err;
  }
  // The limit itself is still allowed; 1000001 iterations, the first case above, is the smallest
  // count refused.
  EXPECT_TRUE(Render("{{range 1000000}}{{end}}").ok());
}

}  // namespace
}  // namespace tmpl
