/*
 * Checks how YAML text is decoded into a C++ record through a binding, covering the values that
 * arrive, the exact error text and what is left untouched. Most tests hand a table to RunCases,
 * which starts a new default record for each text, decodes into it and compares both record and
 * message with the expected ones. The others loop by hand where only part of the message is fixed,
 * the text is generated or an extra argument is passed. Two kinds of failure run through the
 * tests: type errors are gathered while the remaining keys still apply, whereas syntax errors and
 * excessive aliasing leave the record at its defaults.
 */
#include "yaml/binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "yaml/test_record.h"

namespace vigilon::yaml {
namespace {

struct Case {
  const char* yaml;
  // When null, the expected record is the plain defaults, so a failing case also proves that the
  // rejected key kept its old value.
  std::function<void(Record&)> change;  // applied to the defaults to get the expected record
  const char* error;                    // empty: success
};

// The record is compared on failure too, since a decode with type errors still applies the good
// keys. The checks are EXPECT, so one wrong case does not hide those after it, and each prints its
// text.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Record record = Defaults();
    const Status status = Decode(c.yaml, Bind(record));
    Record expected = Defaults();
    if (c.change) c.change(expected);
    EXPECT_EQ(record, expected) << c.yaml;
    // A Status holds a value only on failure, so success is mapped to the empty string that Case
    // uses for it.
    EXPECT_EQ(status ? status->message() : "", c.error) << c.yaml;
  }
}

TEST(Decode, EmptyTextsChangeNothing) {
  RunCases({
      {"", nullptr, ""},
      {"# only a comment\n\n   \n", nullptr, ""},
      {"{}", nullptr, ""},
  });
}

// Matching is case-sensitive at the top level and inside log: Level is skipped as unknown while
// level applies. Unknown keys raise no error, even with a nested collection as their value.
TEST(Decode, KeysMatchExactlyAndUnknownKeysAreIgnored) {
  RunCases({
      {"port: 9100\naddress: 0.0.0.0\n", [](Record& r) { r.port = 9100, r.address = "0.0.0.0"; },
       ""},
      {"Port: 1\nADDRESS: x\nmetricspath: /m\nother: {a: [1, 2]}\n", nullptr, ""},
      {"log:\n  Level: info\n  level: warn\n", [](Record& r) { r.log.level = "warn"; }, ""},
  });
}

// Duplicates are applied in turn rather than rejected. For a mapping this merges: the second log
// sets only max_age, so level keeps the "a" from the first.
TEST(Decode, LaterDuplicateKeyWins) {
  RunCases({
      {"port: 1\nport: 2\n", [](Record& r) { r.port = 2; }, ""},
      {"log: {level: a}\nlog: {max_age: 1s}\n",
       [](Record& r) {
         r.log = {"a", kSecond};
       },
       ""},
  });
}

// A null sets the zero value, not the default. An explicit document start with nothing after it is
// a null document and clears the whole record, unlike the empty or comment-only texts above, which
// change nothing. A null inside log clears that one field and leaves level alone.
TEST(Decode, NullEmptiesFieldsAndWholeMappings) {
  RunCases({
      {"address:\n", [](Record& r) { r.address = ""; }, ""},
      {"address: ~\nport: null\ninsecure: Null\n",
       [](Record& r) { r.address = "", r.port = 0, r.insecure = false; }, ""},
      {"log:\n", [](Record& r) { r.log = {}; }, ""},
      {"log: NULL\naddress: x\n", [](Record& r) { r.log = {}, r.address = "x"; }, ""},
      {"log:\n  max_age: ~\n", [](Record& r) { r.log.max_age = 0; }, ""},
      {"---\n", [](Record& r) { r = {}; }, ""},
      {"~\n", [](Record& r) { r = {}; }, ""},
  });
}

// A text field takes the source spelling, so 0x10 and 1.50 are not normalised. Quoting matters for
// null: "null" in quotes is four letters of text, while a plain null would empty the field.
TEST(Decode, TextTakesAnyScalarAsWritten) {
  RunCases({
      {"address: yes", [](Record& r) { r.address = "yes"; }, ""},
      {"address: 0x10", [](Record& r) { r.address = "0x10"; }, ""},
      {"address: 1.50", [](Record& r) { r.address = "1.50"; }, ""},
      {"address: '8080'", [](Record& r) { r.address = "8080"; }, ""},
      {"address: \"null\"", [](Record& r) { r.address = "null"; }, ""},
      {"address: \"\"", [](Record& r) { r.address = ""; }, ""},
      {"address: !!str 5", [](Record& r) { r.address = "5"; }, ""},
  });
}

// A leading 0 means octal, so 010 gives 8, and fractions are cut toward zero, so -2.9 gives -2. A
// quoted number is text and is refused unless tagged !!int. The value ending in 5808 is one above
// the int64 maximum and must fail rather than wrap. A tag its content cannot satisfy is an error
// even for a text field, as the last case shows.
TEST(Decode, Integers) {
  RunCases({
      {"port: -12", [](Record& r) { r.port = -12; }, ""},
      {"port: +1_000", [](Record& r) { r.port = 1000; }, ""},
      {"port: 0x1F", [](Record& r) { r.port = 31; }, ""},
      {"port: 0o17", [](Record& r) { r.port = 15; }, ""},
      {"port: 0b101", [](Record& r) { r.port = 5; }, ""},
      {"port: 010", [](Record& r) { r.port = 8; }, ""},
      {"port: 2.9", [](Record& r) { r.port = 2; }, ""},
      {"port: -2.9", [](Record& r) { r.port = -2; }, ""},
      {"port: 1e2", [](Record& r) { r.port = 100; }, ""},
      {"port: !!int \"80\"", [](Record& r) { r.port = 80; }, ""},
      {"port: 9223372036854775807", [](Record& r) { r.port = 9223372036854775807; }, ""},
      {"port: '8080'", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `8080` into int64"},
      {"port: true", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `true` into int64"},
      {"port: 9223372036854775808", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9223372...` into int64"},
      {"port: 1e300", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1e300` into int64"},
      {"port: -.inf", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `-.inf` into int64"},
      {"port: .nan", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `.nan` into int64"},
      {"port: !!str 80", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `80` into int64"},
      {"port: !!int abc", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `abc` into int64"},
      {"address: !!int abc", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `abc` into string"},
  });
}

// The default for insecure is true, so Yes is tried after a no on the same key; alone it could not
// be told from a value that was ignored.
TEST(Decode, Booleans) {
  RunCases({
      {"insecure: off", [](Record& r) { r.insecure = false; }, ""},
      {"insecure: N", [](Record& r) { r.insecure = false; }, ""},
      {"insecure: FALSE", [](Record& r) { r.insecure = false; }, ""},
      {"insecure: no\ninsecure: Yes", nullptr, ""},
      {"insecure: \"yes\"", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `yes` into bool"},
      {"insecure: 0", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `0` into bool"},
  });
}

// A plain number counts nanoseconds, so 5000000000 is five seconds. Quoting makes it text, which
// needs a unit: "100" fails while "2s" passes. There is no day unit, hence the error for 7d.
TEST(Decode, DurationsAsTextOrNanoseconds) {
  RunCases({
      {"log:\n  max_age: 1h30m", [](Record& r) { r.log.max_age = 90 * 60 * kSecond; }, ""},
      {"log:\n  max_age: \"2s\"", [](Record& r) { r.log.max_age = 2 * kSecond; }, ""},
      {"log:\n  max_age: 5000000000", [](Record& r) { r.log.max_age = 5 * kSecond; }, ""},
      {"log:\n  max_age: 1.5e9", [](Record& r) { r.log.max_age = 1'500'000'000; }, ""},
      {"log:\n  max_age: 0", [](Record& r) { r.log.max_age = 0; }, ""},
      {"log:\n  max_age: -1m", [](Record& r) { r.log.max_age = -60 * kSecond; }, ""},
      {"log:\n  max_age: 7d", nullptr,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `7d` into time.Duration"},
      {"log:\n  max_age: \"100\"", nullptr,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `100` into time.Duration"},
      {"log:\n  max_age: on", nullptr,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!bool `on` into time.Duration"},
  });
}

// Errors come in line order under a single heading, and a bad key stops neither its siblings nor
// the keys after its mapping: level and port apply around the failed max_age.
TEST(Decode, TypeErrorsAreCollectedWhileGoodKeysApply) {
  RunCases({
      {"port: abc\naddress: x\ninsecure: maybe\nlog: 5\n", [](Record& r) { r.address = "x"; },
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `abc` into int64\n"
       "  line 3: cannot unmarshal !!str `maybe` into bool\n"
       "  line 4: cannot unmarshal !!int `5` into test.Inner"},
      {"log:\n  level: info\n  max_age: 7d\nport: 1\n",
       [](Record& r) { r.log.level = "info", r.port = 1; },
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `7d` into time.Duration"},
  });
}

TEST(Decode, CollectionsWhereValuesBelongAndTheReverse) {
  RunCases({
      {"port: [1, 2]", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64"},
      {"address:\n  a: 1\n", nullptr,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into string"},
      {"log: [a]", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into test.Inner"},
      {"hello", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into test.Record"},
      {"\n- a\n- b\n", nullptr,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into test.Record"},
      {"? [a]\n: 1\nport: 2\n", [](Record& r) { r.port = 2; },
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
  });
}

// Up to ten characters are shown whole; beyond that the first seven are kept and followed by three
// dots. The accented case shows that characters are counted, not bytes: seven of them take
// fourteen bytes in UTF-8.
TEST(Decode, LongValuesAreCutInTypeErrors) {
  RunCases({
      {"port: abcdefghij", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefghij` into int64"},
      {"port: abcdefghijk", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefg...` into int64"},
      {"port: ééééééééééé", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `ééééééé...` into int64"},
  });
}

// Each text has a valid port before the fault, so a decoder that applied keys while still parsing
// would fail the comparison with the defaults. An alias with no anchor counts as a syntax error
// even under an ignored key.
TEST(Decode, SyntaxErrorsApplyNothing) {
  for (const char* yaml :
       {"port: 1\naddress: [x\n", "port: 1\naddress: b: c\n", "port: 1\nlog:\n  level: \"x",
        "port: 1\n- x\n", "port: 1\nother: *missing\n"}) {
    Record record = Defaults();
    const Status status = Decode(yaml, Bind(record));
    ASSERT_TRUE(status) << yaml;
    EXPECT_TRUE(status->message().starts_with("yaml: line ")) << status->message();
    EXPECT_EQ(record, Defaults()) << yaml;
  }
  Record record = Defaults();
  EXPECT_EQ(Decode("port: 1\naddress: b: c\n", Bind(record))->message(),
            "yaml: line 2: illegal map value");
}

// A tab in the indentation is named, with its line, whatever yaml-cpp makes of it; a tab
// elsewhere is whitespace as any other.
TEST(Decode, ATabInTheIndentationIsNamedWithItsLine) {
  // Indentation includes a tab that follows leading spaces, as in the second case, and one right
  // after a list dash, as in the third.
  const struct {
    const char* yaml;
    const char* message;  // nullptr: decoded
  } cases[] = {
      {"log:\n\tlevel: info\n",
       "yaml: line 2: a tab in the indentation (YAML indents with "
       "spaces only)"},
      {"log:\n  level: info\n  \tlog_path: /x\n",
       "yaml: line 3: a tab in the indentation (YAML indents with spaces only)"},
      {"port: 1\nlist:\n-\tname: a\n    other: b\n",
       "yaml: line 3: a tab in the indentation (YAML indents with spaces only)"},
      {"port:\t1  # a tab after the colon\naddress: a\tb\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Record record = Defaults();
    const Status status = Decode(c.yaml, Bind(record));
    if (c.message == nullptr) {
      EXPECT_FALSE(status) << status->message();
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(status->message(), c.message);
    }
  }
}

TEST(Decode, UnterminatedQuoteIsASyntaxError) {
  // Doubled single quotes and backslash-escaped double quotes do not close the text. The byte
  // order mark is a separate literal because the "a" of address would otherwise be read as another
  // hex digit of the escape.
  for (const char* yaml : {"address: \"0.0.0.0\nport: 9100\n", "port: 1\naddress: '0.0.0.0\n",
                           "address: 'it''s\n", "address: !!str \"x\\\"\n", "address: &a \"x\n\n",
                           "\xEF\xBB\xBF"
                           "address: \"x\n"}) {
    Record record = Defaults();
    const Status status = Decode(yaml, Bind(record));
    ASSERT_TRUE(status) << yaml;
    EXPECT_EQ(status->message(),
              "yaml: line " + std::to_string(1 + std::count(yaml, yaml + strlen(yaml), '\n')) +
                  ": found unexpected end of stream")
        << yaml;
    EXPECT_EQ(record, Defaults()) << yaml;
  }
  // The closed counterparts must decode, so the check for open quotes does not reject escapes,
  // tags, anchors or a byte order mark.
  RunCases({
      {"address: 'it''s'\n", [](Record& r) { r.address = "it's"; }, ""},
      {"address: \"a\\\"b\"\n", [](Record& r) { r.address = "a\"b"; }, ""},
      {"address: !!str &x \"q\"\n", [](Record& r) { r.address = "q"; }, ""},
      {"\xEF\xBB\xBF"
       "address: \"x\"\n",
       [](Record& r) { r.address = "x"; }, ""},
  });
}

// The second text has an unclosed bracket in its later document, yet no error is expected.
TEST(Decode, OnlyTheFirstDocumentCounts) {
  RunCases({
      {"port: 1\n---\nport: 2\n", [](Record& r) { r.port = 1; }, ""},
      {"---\nport: 1\n...\n--- [\n", [](Record& r) { r.port = 1; }, ""},
  });
}

// An anchor works even when it sits under an ignored key. An alias inside its own anchor stands
// for the enclosing mapping, so it must end as a type error rather than recurse without end.
TEST(Decode, AliasesShareTheirAnchor) {
  RunCases({
      {"base: &b {level: info}\nlog: *b\n", [](Record& r) { r.log.level = "info"; }, ""},
      {"x: &p 9\nport: *p\n", [](Record& r) { r.port = 9; }, ""},
      {"log: &self {level: *self}\n", nullptr,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
  });
}

// With kEof a text without a document becomes an error whose message is "EOF", where the default
// call reports success. A text that has a document decodes as usual.
TEST(Decode, NoDocumentIsEofWhenAsked) {
  for (const char* yaml : {"", "# nothing here\n"}) {
    Record record = Defaults();
    const Status status = Decode(yaml, Bind(record), NoDocument::kEof);
    ASSERT_TRUE(status) << yaml;
    EXPECT_EQ(status->message(), "EOF");
    EXPECT_EQ(record, Defaults());
  }
  Record record = Defaults();
  EXPECT_FALSE(Decode("port: 1", Bind(record), NoDocument::kEof));
  EXPECT_EQ(record.port, 1);
}

TEST(Decode, AliasExpansionIsBounded) {
  // One anchored mapping of many keys, named again on every following line: decoding
  // it in full would take keys x lines steps.
  std::string yaml = "base: &b {";
  for (int i = 0; i < 2000; ++i) yaml += "k" + std::to_string(i) + ": v, ";
  yaml += "level: info}\n";
  // With 2001 keys in the mapping and 2000 aliases, full expansion would visit about four million
  // entries from a text of only a few thousand lines.
  for (int i = 0; i < 2000; ++i) yaml += "log: *b\n";
  yaml += "port: 1\n";
  Record record = Defaults();
  const Status status = Decode(yaml, Bind(record));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->message(), "yaml: document contains excessive aliasing");
  // The limit discards everything, including the level from the aliases and the valid port on the
  // last line.
  EXPECT_EQ(record, Defaults());
}

// Thousands of unclosed brackets must come back as an error instead of exhausting the stack
// through recursion. The last text nests below a known key, so the limit has to hold for values as
// well as at the root.
TEST(Decode, DeepNestingIsASyntaxError) {
  for (const std::string& yaml : {std::string(20000, '['), std::string(20000, '{'),
                                  std::string("port: ") + std::string(5000, '[')}) {
    Record record = Defaults();
    const Status status = Decode(yaml, Bind(record));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->message().starts_with("yaml: ")) << status->message();
    EXPECT_EQ(record, Defaults());
  }
}

}  // namespace
}  // namespace vigilon::yaml
