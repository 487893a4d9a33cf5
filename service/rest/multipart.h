#pragma once
// Multipart form uploads (multipart/form-data): media types, the content-disposition header of a
// part, and a streaming reader that splits a body at its boundary. The reader keeps memory
// bounded: small parts stay in memory, file parts and large parts go to temporary files in the
// service's temporary directory, and the whole body is held to an upload limit.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

struct HttpRequest;

// type "/" subtype *( ";" parameter ), type, subtype and parameter names in lower case.
struct MediaType {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> params;

  // Absent when `text` is not a media type.
  static std::optional<MediaType> parse(std::string_view text);
  // A parameter by name (case-insensitive).
  std::optional<std::string> param(std::string_view name) const;
  std::string essence() const { return type + "/" + subtype; }

  bool isJson() const { return type == "application" && subtype == "json"; }
  bool isMultipartForm() const { return type == "multipart" && subtype == "form-data"; }
  // The "boundary" parameter of a multipart/form-data type.
  std::optional<std::string> multipartBoundary() const;
};

// Parameter name (lower case) -> value; a repeated name keeps its last value.
using DispositionParams = std::map<std::string, std::string>;

// The parameters of a content-disposition header of type form-data; absent for another type.
// A syntax error ends parsing, keeping the parameters read before it.
std::optional<DispositionParams> parseContentDisposition(std::string_view header);

// Bounds of one upload. Every value is a setting with a default.
struct MultipartLimits {
  uint64_t uploadBytes = 256ull * 1024 * 1024;  // the whole body
  size_t maxParts = 16;
  size_t partHeaderBytes = 8 * 1024;           // the header block of one part
  size_t memoryPartBytes = 1024 * 1024;        // larger parts, and file parts, go to a temp file
  std::filesystem::path tmpDir;                // where large parts are spooled; empty: /tmp
};

// The body is not a valid form for the boundary, or breaks a limit (`tooLarge`: the upload limit).
struct MultipartError : std::runtime_error {
  explicit MultipartError(const std::string& what, bool large = false)
      : std::runtime_error(what), tooLarge(large) {}
  bool tooLarge;
};

// One part of a form. Owns its temporary file, which is removed with the element.
class HttpFormElement {
 public:
  HttpFormElement() = default;
  HttpFormElement(HttpFormElement&& other) noexcept;
  HttpFormElement& operator=(HttpFormElement&& other) noexcept;
  HttpFormElement(const HttpFormElement&) = delete;
  HttpFormElement& operator=(const HttpFormElement&) = delete;
  ~HttpFormElement();

  MediaType mediaType{"application", "octet-stream", {}};
  std::optional<DispositionParams> disposition;

  uint64_t size() const { return size_; }
  bool inFile() const { return file_.has_value(); }
  // The temporary file holding the bytes; only when inFile().
  const std::filesystem::path& filePath() const { return *file_; }
  // The part's bytes (read back from the file when the part is in one).
  std::string data() const;

  // The disposition parameter "name".
  std::optional<std::string> getDisposition() const;
  // The data as UTF-8 text when the media type is application/json (and the bytes are UTF-8).
  std::optional<std::string> asString() const;
  // The disposition "filename" reduced to its last path segment; absent when there is none or
  // nothing usable is left ("", ".", "..", control characters).
  std::optional<std::string> fileName() const;

 private:
  friend class MultipartReader;
  void removeFile() noexcept;
  std::string mem_;
  std::optional<std::filesystem::path> file_;
  uint64_t size_ = 0;
};

class HttpForm {
 public:
  std::vector<HttpFormElement> elements;  // in body order

  // The first element named "JsonData" / "FileData".
  const HttpFormElement* restJsonData() const { return byName("JsonData"); }
  const HttpFormElement* restDataFile() const { return byName("FileData"); }
  const HttpFormElement* byName(std::string_view name) const;
};

// Reads a form; throws MultipartError on malformed data, a bad part media type, or a limit.
HttpForm httpGetFormData(std::string_view body, std::string_view boundary, const MultipartLimits& limits = {});
HttpForm httpGetFormData(std::istream& body, std::string_view boundary, const MultipartLimits& limits = {});

}  // namespace orv
