/*
 * Renders the landing page into one string and then answers requests from that string.
 * NewLandingPage gathers its arguments in a config, converts it to template data, parses and
 * executes the template, and gives the text to the handler. A parse or execution error comes back
 * in place of a handler, so no half-filled page is served.
 */
#include "server/landing_page.h"

#include <string_view>
#include <utility>

#include "server/landing_page_style.h"
#include "server/text_template.h"

namespace vigilon::server {

namespace {

constexpr std::string_view kTemplateName = "landingPage";

constexpr std::string_view kLandingPageTemplate = R"html(
<!DOCTYPE html>
<html>
<head>
	<meta charset="UTF-8">
	<meta name="viewport" content="width=device-width, initial-scale=1.0">
	<link rel="icon" type="image/x-icon" href="/favicon.ico">
	<title>{{.Name}}</title>
	<style>{{.CSS}}</style>
</head>
<body>
	<h1>
		{{.Name}}
	</h1>
	<ul>
		{{range .Links}}
		<li>
			<a href="{{.Address}}">{{.Text}}</a>
		</li>
		{{end}}
	</ul>
	<p class="version">Version: {{.Version}}</p>
</body>
</html>
)html";

// The keys must match the field names in the template exactly, because a name that is not found
// makes execution fail.
TemplateData ToTemplateData(const LandingPageConfig& config) {
  TemplateData data;
  data.texts = {{"CSS", config.CSS}, {"Name", config.Name}, {"Version", config.Version}};
  // This lookup creates the entry even when there are no links, so the range prints nothing
  // instead of failing on an unknown field.
  std::vector<TemplateData>& links = data.lists["Links"];
  for (const LandingPageLinks& link : config.Links) {
    links.push_back(TemplateData{{{"Address", link.Address}, {"Text", link.Text}}, {}});
  }
  return data;
}

}  // namespace

Result<LandingPageHandler> NewLandingPage(std::string css, std::string name,
                                          std::vector<LandingPageLinks> links,
                                          std::string version) {
  LandingPageConfig config{std::move(css), std::move(name), std::move(links), std::move(version)};
  if (config.CSS.empty()) config.CSS = kDefaultLandingPageStyle;

  auto page_template = TextTemplate::Parse(std::string(kTemplateName), kLandingPageTemplate);
  if (!page_template) return page_template.error();
  std::string page;
  if (Status err = page_template->Execute(page, ToTemplateData(config))) return *err;
  return LandingPageHandler(std::move(page));
}

void LandingPageHandler::ServeHTTP(http::ResponseWriter& w, const http::IncomingRequest& r) const {
  if (r.path != "/") {
    http::NotFound(w);
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=UTF-8");
  w.WriteHeader(200);
  w.Write(landing_page_);
}

}  // namespace vigilon::server
