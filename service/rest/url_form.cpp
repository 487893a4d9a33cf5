/*
 * Decodes percent-escaped text with percentDecode, the only decoder here. Request targets and form
 * bodies are split on "&" and "=" and each piece goes through it. Any bad piece fails the whole
 * parse, so callers never see partly decoded fields.
 */
#include "rest/url_form.h"

namespace orv {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool percentDecode(std::string_view in, bool plusIsBlank, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // An escape needs two characters after "%": for "%2" (size 2, i 0) i + 2 is 2, not below 2,
      // so it fails.
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // For "%2F": hi 2, lo 15, so 2 * 16 + 15 = 47.
      char d = static_cast<char>(hi * 16 + lo);
      if (d == '\0') return false;
      out.push_back(d);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::optional<std::string> formDecode(std::string_view text) {
  std::string out;
  if (!percentDecode(text, true, out)) return std::nullopt;
  return out;
}

bool parseRequestTarget(std::string_view target, std::string& path,
                        std::vector<std::pair<std::string, std::string>>& query) {
  query.clear();
  if (target == "*") {
    path = "*";
    return true;
  }
  if (target.empty() || target.front() != '/') return false;
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  // The fragment is cut from the path here and from the query below. The path is decoded with "+"
  // kept as is.
  if (size_t hash = rawPath.find('#'); hash != std::string_view::npos) {
    rawPath = rawPath.substr(0, hash);
  }
  if (!percentDecode(rawPath, false, path)) return false;
  if (q == std::string_view::npos) return true;
  std::string_view rest = target.substr(q + 1);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Empty items from "&&" or a trailing "&" are skipped. An item without "=" gets an empty
    // value.
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string name, value;
    if (!percentDecode(item.substr(0, eq), true, name)) return false;
    if (eq != std::string_view::npos && !percentDecode(item.substr(eq + 1), true, value)) {
      return false;
    }
    query.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

std::optional<FormFields> formParse(std::string_view body) {
  FormFields fields;
  size_t pos = 0;
  // The "<=" lets a body that ends in "&" reach the loop once more with an empty piece, which is
  // skipped. An empty body yields no fields.
  while (pos <= body.size()) {
    auto amp = body.find('&', pos);
    auto piece = body.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      auto name = formDecode(piece.substr(0, eq));
      auto value = eq == std::string_view::npos ? std::optional<std::string>("") : formDecode(piece.substr(eq + 1));
      if (!name || !value) return std::nullopt;
      fields.emplace_back(std::move(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return fields;
}

std::optional<std::string> formValue(const FormFields& fields, std::string_view name) {
  // Names may repeat; the first match in body order wins.
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace orv
