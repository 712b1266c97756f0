/*
 * Runs a table of statements through ReplaceQuestionMarks and compares the whole output, so copied
 * quotes and comments are checked along with the numbering.
 */
#include "oci/question_marks.h"

#include <gtest/gtest.h>

namespace oci {
namespace {

TEST(ReplaceQuestionMarksTest, OnlyMarksOutsideQuotesAndCommentsAreNumbered) {
  // In q'[a?]'']' the q-literal ends at the first ]' and the ']' left over is skipped as an
  // ordinary literal, so the next mark is still :1.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"select ? from t where a = ? and b = ?", "select :1 from t where a = :2 and b = :3"},
      {"no marks", "no marks"},
      {"ALTER USER x IDENTIFIED BY \"a?b\"", "ALTER USER x IDENTIFIED BY \"a?b\""},
      {"select '?', ? from t where c = 'it''s ?'", "select '?', :1 from t where c = 'it''s ?'"},
      {"select q'[a?]'']', ? from t", "select q'[a?]'']', :1 from t"},
      {"select Q'{?}', q'(?)', q'<?>', q'!?!', ? from t",
       "select Q'{?}', q'(?)', q'<?>', q'!?!', :1 from t"},
      {"select nq'[?]', N'?', ? from t", "select nq'[?]', N'?', :1 from t"},
      {"select ? -- what?\n, ? from t", "select :1 -- what?\n, :2 from t"},
      {"select /* ? */ ? from t /* ?", "select /* ? */ :1 from t /* ?"},
      {"select seq'?' from t", "select seq'?' from t"},  // a literal after an identifier
      {"select ? from t where a = 'open?", "select :1 from t where a = 'open?"},
      {"select ?||? from dual", "select :1||:2 from dual"},
  };
  for (const Case& c : cases) {
    // A mismatch does not stop the loop; the printed input names the failing row.
    EXPECT_EQ(ReplaceQuestionMarks(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace oci
