/*
 * Checks the landing page as a client receives it: the order of its elements, the values inserted
 * into it, the choice of style sheet and the replies to other paths. Most tests render through one
 * helper and search the resulting HTML for fragments, so they depend on its exact spelling and
 * spacing. The built-in style sheet is also examined directly as text.
 */
#include "server/landing_page.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/landing_page_style.h"
#include "support/fake_response_writer.h"

namespace vigilon::server {
namespace {

using test_support::FakeResponseWriter;
using test_support::MakeRequest;

const std::vector<LandingPageLinks> kDefaultLinks = {{"/metrics", "Metrics"},
                                                     {"/healthz", "Health Check"}};

// Creates a handler from the four values, requests the root once and returns the body. The
// arguments are taken by value and moved on into the handler's constructor function.
std::string Render(std::string css, std::string name, std::vector<LandingPageLinks> links,
                   std::string version) {
  auto handler =
      NewLandingPage(std::move(css), std::move(name), std::move(links), std::move(version));
  EXPECT_TRUE(handler.ok()) << handler.error().message();
  FakeResponseWriter w;
  handler->ServeHTTP(w, MakeRequest("GET", "/"));
  return w.body;
}

// Each text must appear after the one before it.
void ExpectInOrder(const std::string& page, const std::vector<std::string>& texts) {
  std::size_t from = 0;
  for (const std::string& text : texts) {
    const std::size_t at = page.find(text, from);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << text << "\n" << page;
    // Continuing after the match makes repeated texts count separately: the second "<li>" in a
    // list has to be a second item in the page, not the first one found again.
    from = at + text.size();
  }
}

TEST(LandingPageTest, HasTheElementsInOrder) {
  const std::string page = Render("body{}", "vigilon_exporter", kDefaultLinks, "1.0.0");
  ExpectInOrder(page,
                {
                    "<!DOCTYPE html>",
                    "<html>",
                    "<head>",
                    R"(<meta charset="UTF-8">)",
                    R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)",
                    R"(<link rel="icon" type="image/x-icon" href="/favicon.ico">)",
                    "<title>vigilon_exporter</title>",
                    "<style>body{}</style>",
                    "</head>",
                    "<body>",
                    "<h1>\n",
                    "vigilon_exporter\n",
                    "</h1>",
                    "<ul>",
                    "<li>",
                    R"(<a href="/metrics">Metrics</a>)",
                    "</li>",
                    "<li>",
                    R"(<a href="/healthz">Health Check</a>)",
                    "</li>",
                    "</ul>",
                    R"(<p class="version">Version: 1.0.0</p>)",
                    "</body>",
                    "</html>",
                });
  // The page starts with a newline, ahead of the doctype.
  EXPECT_EQ(page.front(), '\n');
  EXPECT_EQ(page.back(), '\n');
  // No template action may be left unfilled in the output.
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

TEST(LandingPageTest, OneListItemPerLink) {
  // Counts by searching again from one place after each hit.
  auto count = [](const std::string& page) {
    std::size_t n = 0;
    for (auto at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 1)) ++n;
    return n;
  };
  // Without links the page still renders, with no list items.
  EXPECT_EQ(count(Render("x", "n", {}, "v")), 0u);
  EXPECT_EQ(count(Render("x", "n", kDefaultLinks, "v")), 2u);
  EXPECT_EQ(count(Render("x", "n", {{"/a", "A"}, {"/b", "B"}, {"/c", "C"}}, "v")), 3u);
}

TEST(LandingPageTest, ValuesAreInsertedWithoutEscaping) {
  // Every inserted value holds characters that HTML escaping would change, so escaping any of them
  // would break a comparison below. Callers must therefore pass values that are already fit for
  // their place in the page.
  const std::string page =
      Render("a > b { content: \"&\"; }", "<b>name</b>",
             {{R"(/st"ats<x>&)", "Me<tr>ics & co"}, {"/healthz", "Health Check"}}, "1.0 \"beta\"");
  EXPECT_NE(page.find(R"(<a href="/st"ats<x>&">Me<tr>ics & co</a>)"), std::string::npos) << page;
  EXPECT_NE(page.find("<title><b>name</b></title>"), std::string::npos);
  EXPECT_NE(page.find("<style>a > b { content: \"&\"; }</style>"), std::string::npos);
  EXPECT_NE(page.find("Version: 1.0 \"beta\"</p>"), std::string::npos);
}

TEST(LandingPageTest, EmptyStyleSheetSelectsTheBuiltInOne) {
  const std::string builtin = Render("", "n", kDefaultLinks, "v");
  EXPECT_NE(builtin.find("<style>" + std::string(kDefaultLandingPageStyle) + "</style>"),
            std::string::npos);
  const std::string custom = Render("p{}", "n", kDefaultLinks, "v");
  // The built-in sheet contains this name, so its absence shows that a custom sheet replaces the
  // built-in one and is not added to it.
  EXPECT_EQ(custom.find("gradientShift"), std::string::npos);
}

TEST(LandingPageTest, BuiltInStyleSheetHasTwoRuleSetsWithAnimations) {
  const std::string css(kDefaultLandingPageStyle);
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(css.front(), '\n');
  // Works on the style sheet captured by reference and counts every occurrence, so the checks
  // below can tell one rule set from two.
  auto count = [&css](std::string_view text) {
    std::size_t n = 0;
    for (auto at = css.find(text); at != std::string::npos; at = css.find(text, at + 1)) ++n;
    return n;
  };
  for (const char* section :
       {"Base settings", "Heading styles", "List styles", "Link styles", "Paragraph styles",
        "Button styles", "Responsive adjustments", "Animation effects"}) {
    // Each section comment occurs once per rule set, with exactly this spacing.
    EXPECT_EQ(count(std::string("/* ") + section + " */"), 2u) << section;
  }
  for (const char* name : {"fadeInDown", "fadeInUp", "gradientShift", "bounce", "float", "pulse"}) {
    EXPECT_NE(css.find(std::string("@keyframes ") + name + " {"), std::string::npos) << name;
  }
  // This animation is defined in both rule sets; the loop above only asks that each name is
  // defined at least once.
  EXPECT_EQ(count("@keyframes fadeInUp {"), 2u);
  std::istringstream lines(css);
  // Goes line by line, so an animation declaration must keep its timing function on the same line.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("animation:") != std::string::npos) {
      EXPECT_NE(line.find("ease-in-out"), std::string::npos) << line;
    }
  }
  // The later set wins: its body rule carries the gradient animation.
  EXPECT_GT(css.rfind("animation: gradientShift 8s"), css.rfind("/* Base settings */"));
  // Both rule sets carry their own block for narrow screens.
  EXPECT_EQ(count("@media (max-width: 768px)"), 2u);
}

TEST(LandingPageTest, ServesThePageForRootOnlyAndNotFoundElsewhere) {
  auto handler = NewLandingPage("", "vigilon_exporter", kDefaultLinks, "1.0.0");
  ASSERT_TRUE(handler.ok());
  // Comes from a second handler built with the same arguments, as the reference for every
  // successful case below.
  const std::string page = Render("", "vigilon_exporter", kDefaultLinks, "1.0.0");

  struct Case {
    const char* method;
    const char* target;
    bool page;
  };
  // Only the path decides: a query string still gives the page, while "//" and "/index.html" do
  // not count as the root. The method makes no difference, and HEAD gets the body written too.
  const Case cases[] = {
      {"GET", "/", true},          {"POST", "/", true},           {"HEAD", "/", true},
      {"GET", "/?x=1", true},      {"GET", "/index.html", false}, {"GET", "/metrics/", false},
      {"GET", "/anything", false}, {"GET", "//", false},          {"POST", "/healthz/", false},
  };
  for (const Case& c : cases) {
    // Adds the method and target to any failure message in this iteration.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    FakeResponseWriter w;
    handler->ServeHTTP(w, MakeRequest(c.method, c.target));
    if (c.page) {
      EXPECT_EQ(w.status, 200);
      EXPECT_EQ(w.headers.Get("Content-Type"), "text/html; charset=UTF-8");
      EXPECT_EQ(w.body, page);
    } else {
      EXPECT_EQ(w.status, 404);
      EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(w.body, "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace vigilon::server
