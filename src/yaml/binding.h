// Decoding a YAML configuration text onto the fields of a record: which keys a record
// has, of which kind, and where their values go.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace vigilon::yaml {

// The keys of one record (a mapping in the file). Each key points at the field it
// fills; the fields must outlive the binding.
//
//   yaml::Binding binding("config.Settings");
//   binding.Text("scrape_uri", &settings.ScrapeUri).Bool("insecure", &settings.Insecure);
class Binding {
 public:
  // `type_name` is the record's type as type errors name it, e.g. "exporter.Config".
  explicit Binding(std::string type_name);

  // Any scalar, as written ("yes" and "0x10" stay text).
  Binding& Text(std::string key, std::string* field);
  // A list of scalars, as written; one scalar alone is a list of one.
  Binding& TextList(std::string key, std::vector<std::string>* field);
  // YAML 1.1 booleans (y, yes, on, true, ... in their spellings); quoted words refused.
  Binding& Bool(std::string key, bool* field);
  // Integers (sign, underscores, 0x/0o/0b, leading 0 octal); floating-point numbers
  // lose their fraction; quoted numbers refused.
  Binding& Int64(std::string key, std::int64_t* field);
  // Nanoseconds: duration text ("1h30m", quoted or not), or a number of nanoseconds.
  Binding& Duration(std::string key, std::int64_t* field);
  // A nested mapping with keys of its own.
  Binding& Mapping(std::string key, Binding nested);
  // What the key added last means, in a sentence or two for the manual.
  Binding& About(std::string meaning);

  struct Field;
  const std::string& type_name() const { return type_name_; }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::string type_name_;
  std::vector<Field> fields_;
};

struct Binding::Field {
  struct DurationTarget {
    std::int64_t* field;
  };
  std::string key;
  std::variant<std::string*, std::vector<std::string>*, bool*, std::int64_t*, DurationTarget,
               Binding>
      target;
  std::string meaning;  // see About
};

// One key as the manual lists it: its name ("log.level" for level inside the mapping log),
// what its field holds now, written as the file would give it (empty for an empty text or
// list), and what it means.
struct KeyDescription {
  std::string key;
  std::string value;
  std::string meaning;
};

// Every key of the binding, nested ones in place of their mapping, in binding order.
// Over a record that holds its defaults, the value is each key's default.
std::vector<KeyDescription> Describe(const Binding& binding);

// What decoding a text without any document (empty, or only comments) gives.
enum class NoDocument {
  kSucceed,  // success, nothing changed (decoding a whole text)
  kEof,      // the error "EOF" (decoding a stream that should hold a document)
};

// Decodes the first document of `text` onto the bound fields:
// - the top level must be a mapping; keys match exactly; unknown keys are ignored;
//   keys absent from the file leave their fields as they were; a key given twice
//   takes its later value;
// - a null value (nothing, ~, null, Null, NULL) empties its field, and for a nested
//   mapping all its fields; a null document empties the whole record;
// - values of the wrong kind are collected into one error,
//   "yaml: unmarshal errors:\n  line N: cannot unmarshal !!KIND `VALUE` into TYPE"...,
//   while the good values still apply;
// - a syntax error ("yaml: line N: ...") applies nothing.
// Nothing is half-applied: the fields change only after the whole document has been
// read.
Status Decode(std::string_view text, const Binding& binding,
              NoDocument no_document = NoDocument::kSucceed);

}  // namespace vigilon::yaml
