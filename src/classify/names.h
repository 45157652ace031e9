// What the names of rules, families and labels may look like.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vigilon::classify {

// Lower camel case: a lower-case ASCII letter, then ASCII letters and digits
// ("authAccepted").
bool IsRuleName(std::string_view name);

// Lower snake case: a lower-case ASCII letter, then lower-case letters, digits and
// underscores ("ip_address").
bool IsLabelName(std::string_view name);

// Why a counter family may not have this name; nullopt when it may. A family name is
// lower snake case and ends in "_total"; names of the exporter's own metrics
// ("vigilon_exporter_...", "process_...") are taken.
std::optional<std::string> FamilyNameProblem(std::string_view name);

}  // namespace vigilon::classify
