#include "cli/man_page.h"

#include "cli/help.h"

namespace vigilon::cli {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "-c, --config" in bold and "=PLACEHOLDER" in italics.
std::string OptionTerm(const OptionSpec& option) {
  std::string column = FlagColumn(option);
  const std::size_t name_start = column.find_first_not_of(' ');
  column.erase(0, name_start);
  const std::size_t equals = column.find('=');
  // An unbreakable space keeps "-c," and "--config" together.
  std::string names = RoffText(column.substr(0, equals));
  if (const std::size_t comma = names.find(", "); comma != std::string::npos) {
    names.replace(comma, 2, ",\\ ");
  }
  std::string term = "\\fB" + names + "\\fR";
  if (equals != std::string::npos) term += "=\\fI" + RoffText(column.substr(equals + 1)) + "\\fR";
  return term;
}

}  // namespace

std::string RoffText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string RoffOption(const OptionSpec& option) {
  return ".TP\n" + OptionTerm(option) + "\n" + RoffText(option.help) + "\n";
}

std::string RoffParagraph(std::string_view text) { return ".PP\n" + RoffText(text) + "\n"; }

std::string RoffExample(std::string_view lines) {
  std::string out = ".PP\n.RS 4\n.nf\n";
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    out += RoffText(lines.substr(0, end)) + "\n";
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  return out + ".fi\n.RE\n";
}

std::string RoffTagged(std::string_view term, std::string_view text) {
  return ".TP\n\\fB" + RoffText(term) + "\\fR\n" + RoffText(text) + "\n";
}

std::string FormatManPage(std::string_view program, const std::vector<OptionSpec>& options,
                          const Manual& manual) {
  const std::string name = RoffText(program);
  std::string page;
  std::string title;
  for (char c : RoffText(Upper(program)))
    title += c == '"' ? std::string("\\(dq") : std::string(1, c);
  page += ".TH \"" + title + "\" 1\n";
  page += ".nh\n.ad l\n";  // no hyphenation of names, ragged right edge
  page += ".SH NAME\n";
  page +=
      name + " \\- " +
      (manual.summary.empty() ? "command\\-line options of " + name : RoffText(manual.summary)) +
      "\n";
  page += ".SH SYNOPSIS\n";
  page += "\\fB" + name + "\\fR [\\fIflags\\fR]\n";
  for (const ManualSection& section : manual.before_options) {
    page += ".SH " + section.title + "\n" + section.roff;
  }
  page += ".SH OPTIONS\n";
  for (const OptionSpec& option : options) {
    if (option.hidden) continue;
    page += RoffOption(option);
  }
  for (const ManualSection& section : manual.after_options) {
    page += ".SH " + section.title + "\n" + section.roff;
  }
  return page;
}

}  // namespace vigilon::cli
