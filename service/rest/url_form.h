#pragma once
// application/x-www-form-urlencoded text (request bodies and query strings).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Percent-decodes `in` into `out`; with `plusIsBlank` a "+" reads as a blank (query and form
// text). False on a bad escape or an encoded NUL. The one percent-decoder of the service.
bool percentDecode(std::string_view in, bool plusIsBlank, std::string& out);
// Splits a request target into its percent-decoded path and its query parameters (names and
// values decoded, "+" read as a blank), in request order. False when the target is not a path
// ("/..." or "*"), or holds a bad percent escape or an encoded NUL.
bool parseRequestTarget(std::string_view target, std::string& path,
                        std::vector<std::pair<std::string, std::string>>& query);

// Percent-decodes one name or value ("+" reads as a blank); absent on a bad escape or an
// encoded NUL.
std::optional<std::string> formDecode(std::string_view text);
// The fields of a form body in order; absent when any name or value does not decode.
std::optional<FormFields> formParse(std::string_view body);
// The first value of `name`, or absent.
std::optional<std::string> formValue(const FormFields& fields, std::string_view name);

}  // namespace orv
