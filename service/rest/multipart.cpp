/*
 * Parses media types and form-data content-disposition headers, and splits multipart/form-data
 * bodies into form elements. A MultipartReader takes the body in chunks through feed, keeps only
 * unconsumed bytes in its buffer, and steps through preamble, boundary line, part headers and part
 * body until the closing delimiter; finish must follow the last chunk so a truncated body is
 * refused. A part's bytes stay in memory until they pass memoryPartBytes or the part names a
 * filename, then go to a mkstemp file under tmpDir that the element deletes when destroyed. Both
 * httpGetFormData overloads feed 64 KiB chunks and report every limit or syntax breach by throwing
 * MultipartError.
 */
#include "rest/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/ascii_case.h"
#include "host/parse.h"
#include "rest/http_types.h"

namespace orv {

namespace fs = std::filesystem;

namespace {

// ---- HTTP header grammar (tokens, quoted strings, linear white space) ------------------------

bool isTchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // std::strchr also matches the terminating NUL, so '\0' has to be excluded explicitly.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

std::string toLower(std::string_view s) { return asciiLower(s); }

bool iequals(std::string_view a, std::string_view b) { return asciiIEquals(a, b); }

// A cursor over a string view; token and quoted leave i unchanged when they fail, so callers can
// still peek at the offending byte. peek requires !atEnd().
struct Scanner {
  std::string_view s;
  size_t i = 0;
  bool atEnd() const { return i >= s.size(); }
  char peek() const { return s[i]; }
  // Unlike skipOws this also skips CR and LF, which parseContentDisposition tolerates between
  // parameters.
  void skipLws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  void skipOws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  std::optional<std::string> token() {
    size_t b = i;
    while (i < s.size() && isTchar(s[i])) ++i;
    if (i == b) return std::nullopt;
    return std::string(s.substr(b, i - b));
  }
  // A quoted string with its quotes removed and backslash escapes resolved.
  std::optional<std::string> quoted() {
    // Example: the input "a\"b" (with its quotes) yields a"b and leaves i just past the closing
    // quote; a trailing lone backslash or a missing closing quote yields absent.
    if (atEnd() || s[i] != '"') return std::nullopt;
    std::string r;
    for (size_t k = i + 1; k < s.size(); ++k) {
      char c = s[k];
      if (c == '"') {
        i = k + 1;
        return r;
      }
      if (c == '\\') {
        if (++k >= s.size()) return std::nullopt;
        c = s[k];
      }
      r.push_back(c);
    }
    return std::nullopt;  // unterminated
  }
  std::optional<std::string> tokenOrQuoted() {
    if (!atEnd() && s[i] == '"') return quoted();
    return token();
  }
};

}  // namespace

// ---- MediaType ------------------------------------------------------------------------------

std::optional<MediaType> MediaType::parse(std::string_view text) {
  // Type, subtype and parameter names are lowered, values kept as written; no blanks are allowed
  // around '='. Example: "Multipart/Form-Data; boundary=\"x y\"" gives multipart/form-data with
  // boundary "x y".
  Scanner sc{text};
  sc.skipOws();
  auto type = sc.token();
  if (!type || sc.atEnd() || sc.peek() != '/') return std::nullopt;
  ++sc.i;
  auto sub = sc.token();
  if (!sub) return std::nullopt;
  MediaType mt{toLower(*type), toLower(*sub), {}};
  for (;;) {
    sc.skipOws();
    if (sc.atEnd()) return mt;
    // Any byte other than ';' after a parameter rejects the whole media type.
    if (sc.peek() != ';') return std::nullopt;
    ++sc.i;
    sc.skipOws();
    // A trailing ';' and empty parameters such as ";;" are accepted and produce nothing.
    if (sc.atEnd()) return mt;
    if (sc.peek() == ';') continue;  // empty parameter
    auto name = sc.token();
    if (!name || sc.atEnd() || sc.peek() != '=') return std::nullopt;
    ++sc.i;
    auto value = sc.tokenOrQuoted();
    if (!value) return std::nullopt;
    mt.params.emplace_back(toLower(*name), std::move(*value));
  }
}

// The first parameter whose name matches case-insensitively wins.
std::optional<std::string> MediaType::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Absent when isMultipartForm() is false or no boundary parameter was given.
std::optional<std::string> MediaType::multipartBoundary() const {
  if (!isMultipartForm()) return std::nullopt;
  return param("boundary");
}

// ---- content-disposition --------------------------------------------------------------------

std::optional<DispositionParams> parseContentDisposition(std::string_view header) {
  // Only the type must be valid; a syntax error after it stops the scan and keeps the parameters
  // read so far.
  Scanner sc{header};
  sc.skipLws();
  auto type = sc.token();
  if (!type || !iequals(*type, "form-data")) return std::nullopt;
  DispositionParams params;
  for (;;) {
    sc.skipLws();
    if (sc.atEnd() || sc.peek() != ';') break;  // the header ends here (or a syntax error)
    ++sc.i;
    sc.skipLws();
    auto name = sc.token();
    if (!name) break;
    sc.skipLws();
    if (sc.atEnd() || sc.peek() != '=') break;
    ++sc.i;
    sc.skipLws();
    auto value = sc.tokenOrQuoted();
    if (!value) break;
    // A later repeat of a parameter name replaces the earlier value.
    params[toLower(*name)] = std::move(*value);
  }
  return params;
}

// ---- HttpFormElement ------------------------------------------------------------------------

HttpFormElement::HttpFormElement(HttpFormElement&& o) noexcept
    : mediaType(std::move(o.mediaType)), disposition(std::move(o.disposition)), mem_(std::move(o.mem_)),
      file_(std::move(o.file_)), size_(o.size_) {
  // A moved-from optional stays engaged, so it is reset here; otherwise the source's destructor
  // would delete the file this element now owns.
  o.file_.reset();
}

HttpFormElement& HttpFormElement::operator=(HttpFormElement&& o) noexcept {
  if (this != &o) {
    // The file this element owned is deleted before the other's is taken over.
    removeFile();
    mediaType = std::move(o.mediaType);
    disposition = std::move(o.disposition);
    mem_ = std::move(o.mem_);
    file_ = std::move(o.file_);
    o.file_.reset();
    size_ = o.size_;
  }
  return *this;
}

HttpFormElement::~HttpFormElement() { removeFile(); }

// The error_code overload keeps a failed removal from throwing out of this noexcept function.
void HttpFormElement::removeFile() noexcept {
  if (file_) {
    std::error_code ec;
    fs::remove(*file_, ec);
    file_.reset();
  }
}

// size_ counts every byte written to the part; the string is cut to what was actually read, so a
// short read yields a shorter result.
std::string HttpFormElement::data() const {
  if (!file_) return mem_;
  std::ifstream in(*file_, std::ios::binary);
  std::string r;
  r.resize(size_);
  in.read(r.data(), static_cast<std::streamsize>(size_));
  r.resize(static_cast<size_t>(in.gcount()));
  return r;
}

std::optional<std::string> HttpFormElement::getDisposition() const {
  if (!disposition) return std::nullopt;
  auto it = disposition->find("name");
  if (it == disposition->end()) return std::nullopt;
  return it->second;
}

// Absent unless the part's media type passes isJson() and its bytes are valid UTF-8.
std::optional<std::string> HttpFormElement::asString() const {
  if (!mediaType.isJson()) return std::nullopt;
  std::string text = data();
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

// Only the part after the last '/' or '\\' is kept: "C:\\fw\\img.bin" gives "img.bin", while
// "a/.." leaves ".." and is refused, as are names with control bytes.
std::optional<std::string> HttpFormElement::fileName() const {
  if (!disposition) return std::nullopt;
  auto it = disposition->find("filename");
  if (it == disposition->end()) return std::nullopt;
  std::string_view name = it->second;
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(name);
}

// An element without a name never matches; the first match wins.
const HttpFormElement* HttpForm::byName(std::string_view name) const {
  for (const auto& e : elements)
    if (e.getDisposition() == name) return &e;
  return nullptr;
}

// ---- Reader ---------------------------------------------------------------------------------

namespace {

bool isBchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("'()+_,-./:=? ", c) != nullptr && c != '\0';
}

// A boundary must be 1 to 70 of the characters isBchar accepts and must not end in a space.
void checkBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ' || !std::all_of(b.begin(), b.end(), isBchar))
    throw MultipartError("Invalid multipart boundary");
}

}  // namespace

// Splits a body at "\r\n--boundary" while it is fed in chunks. The body is read as if it began
// with "\r\n", so a first boundary at its very start is found like every other one.
class MultipartReader {
 public:
  // The buffer starts with "\r\n" so a first boundary at the body's very start matches delim_ like
  // every later one.
  MultipartReader(std::string_view boundary, const MultipartLimits& limits)
      : delim_("\r\n--" + std::string(boundary)), limits_(limits) {
    checkBoundary(boundary);
    buf_ = "\r\n";
    tmpDir_ = limits.tmpDir.empty() ? fs::path("/tmp") : limits.tmpDir;
  }
  ~MultipartReader() { closeFd(); }

  // The total is checked before the chunk is buffered, so the chunk that crosses uploadBytes is
  // never appended.
  void feed(std::string_view chunk) {
    total_ += chunk.size();
    if (total_ > limits_.uploadBytes) throw tooLarge();
    buf_.append(chunk);
    process(false);
  }

  // The form is moved out, so finish is called once, after the last feed.
  HttpForm finish() {
    process(true);
    if (state_ != State::Done) throw MultipartError("Multipart body ends before its closing boundary");
    return std::move(form_);
  }

  MultipartError tooLarge() const {
    return MultipartError("Upload exceeds the limit of " + std::to_string(limits_.uploadBytes) + " bytes",
                          true);
  }

 private:
  enum class State { Preamble, AfterDelim, Headers, Body, Done };

  // Each state either consumes bytes, advances pos_ and loops, or trims buf_ and returns to wait
  // for more input; eof turns waiting into an error.
  void process(bool eof) {
    for (;;) {
      switch (state_) {
        case State::Preamble: {
          size_t at = buf_.find(delim_, pos_);
          if (at == std::string::npos) {
            // The preamble is discarded except a tail that could begin the delimiter.
            keepTail();
            return;
          }
          pos_ = at + delim_.size();
          state_ = State::AfterDelim;
          break;
        }
        case State::AfterDelim: {
          // "--" closes the body; otherwise optional blanks, then CRLF.
          size_t k = pos_;
          // Two bytes are needed to tell the closing "--" from padding and CRLF.
          if (buf_.size() - k < 2) {
            if (eof) throw MultipartError("Malformed multipart boundary line");
            return compact();
          }
          // Bytes after the closing delimiter, the epilogue, are dropped.
          if (buf_.compare(k, 2, "--") == 0) {
            state_ = State::Done;
            buf_.clear();
            pos_ = 0;
            return;
          }
          while (k < buf_.size() && (buf_[k] == ' ' || buf_[k] == '\t')) ++k;
          // More than 64 padding blanks are refused, which bounds what a boundary line can make
          // the reader buffer.
          if (k - pos_ > 64) throw MultipartError("Malformed multipart boundary line");
          if (buf_.size() - k < 2) {
            if (eof) throw MultipartError("Malformed multipart boundary line");
            return compact();
          }
          if (buf_.compare(k, 2, "\r\n") != 0) throw MultipartError("Malformed multipart boundary line");
          pos_ = k + 2;
          state_ = State::Headers;
          break;
        }
        case State::Headers: {
          size_t end;
          size_t skip;
          // A part whose headers are empty starts straight with CRLF: for "\r\nbody", end is pos_
          // and only two bytes are skipped.
          if (buf_.compare(pos_, 2, "\r\n") == 0 && buf_.size() - pos_ >= 2) {
            end = pos_;  // no headers at all
            skip = 2;
          } else {
            end = buf_.find("\r\n\r\n", pos_);
            skip = 4;
          }
          if (end == std::string::npos) {
            // Checked before the terminator arrives too, so unterminated headers cannot grow the
            // buffer without bound.
            if (buf_.size() - pos_ > limits_.partHeaderBytes)
              throw MultipartError("Multipart part headers exceed " + std::to_string(limits_.partHeaderBytes) +
                                   " bytes");
            if (eof) throw MultipartError("Multipart body ends inside part headers");
            return compact();
          }
          if (end - pos_ > limits_.partHeaderBytes)
            throw MultipartError("Multipart part headers exceed " + std::to_string(limits_.partHeaderBytes) +
                                 " bytes");
          startPart(std::string_view(buf_).substr(pos_, end - pos_));
          pos_ = end + skip;
          state_ = State::Body;
          break;
        }
        case State::Body: {
          size_t at = buf_.find(delim_, pos_);
          if (at == std::string::npos) {
            // Everything but a possible beginning of the delimiter belongs to the part.
            size_t safe = buf_.size() > delim_.size() ? buf_.size() - delim_.size() + 1 : 0;
            if (safe > pos_) {
              write(std::string_view(buf_).substr(pos_, safe - pos_));
              pos_ = safe;
            }
            if (eof) throw MultipartError("Multipart body ends before its closing boundary");
            return compact();
          }
          write(std::string_view(buf_).substr(pos_, at - pos_));
          // Closes the part's file descriptor so the next part can open its own.
          endPart();
          pos_ = at + delim_.size();
          state_ = State::AfterDelim;
          break;
        }
        case State::Done:
          return;  // the epilogue is ignored
      }
    }
  }

  void keepTail() {
    // Only a possible beginning of the delimiter needs to stay.
    size_t keep = std::min(buf_.size(), delim_.size() - 1);
    buf_.erase(0, buf_.size() - keep);
    pos_ = 0;
  }

  void compact() {
    // Drops consumed bytes so buf_ holds only unparsed input and pos_ restarts at 0.
    buf_.erase(0, pos_);
    pos_ = 0;
  }

  void startPart(std::string_view headers) {
    // The limit is checked before a new element is made, so at most maxParts elements exist.
    if (form_.elements.size() >= limits_.maxParts)
      throw MultipartError("Multipart body has more than " + std::to_string(limits_.maxParts) + " parts");
    HttpFormElement el;
    std::optional<std::string> contentType;
    bool sawDisposition = false;
    while (!headers.empty()) {
      size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0 ||
          !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isTchar))
        throw MultipartError("Malformed multipart part header");
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // Only the first content-disposition and first content-type header count; others, and
      // unknown headers, are ignored. A disposition that is not form-data leaves it absent.
      if (iequals(name, "content-disposition") && !sawDisposition) {
        sawDisposition = true;
        el.disposition = parseContentDisposition(value);
      } else if (iequals(name, "content-type") && !contentType) {
        contentType = std::string(value);
      }
    }
    if (contentType) {
      auto mt = MediaType::parse(*contentType);
      if (!mt) throw MultipartError("Invalid media type of a multipart part: " + *contentType);
      el.mediaType = std::move(*mt);
    }
    form_.elements.push_back(std::move(el));
    // The reference is taken after push_back, so a vector reallocation cannot leave it dangling;
    // write later relies on back() being this part.
    HttpFormElement& cur = form_.elements.back();
    // A part naming a filename always goes to a file, even when empty.
    if (cur.disposition && cur.disposition->count("filename")) openFile(cur);
  }

  void openFile(HttpFormElement& el) {
    std::string templ = (tmpDir_ / "orvanes-upload-XXXXXX").string();
    // mkstemp replaces the XXXXXX in templ in place, so the path is recorded only after the call.
    fd_ = ::mkstemp(templ.data());
    if (fd_ < 0) throw MultipartError("Cannot create a temporary file for an upload: " + std::string(std::strerror(errno)));
    el.file_ = fs::path(templ);
    // Bytes already held in memory are written first so the file holds the part from its start.
    if (!el.mem_.empty()) {
      writeFd(el.mem_);
      el.mem_.clear();
      el.mem_.shrink_to_fit();
    }
  }

  void writeFd(std::string_view data) {
    while (!data.empty()) {
      // write may write fewer bytes than asked, so the loop continues from where it stopped and
      // retries on EINTR.
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw MultipartError("Writing an upload to its temporary file failed: " + std::string(std::strerror(errno)));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  void write(std::string_view data) {
    if (data.empty()) return;
    HttpFormElement& el = form_.elements.back();
    el.size_ += data.size();
    // Example: with memoryPartBytes 1000, 900 bytes held and a 200-byte chunk, 1100 exceeds the
    // limit, so the 900 bytes and then the 200 go to a file.
    if (!el.file_ && el.mem_.size() + data.size() > limits_.memoryPartBytes) openFile(el);
    if (el.file_)
      writeFd(data);
    else
      el.mem_.append(data);
  }

  void endPart() { closeFd(); }

  // Also run by the destructor, so a throw mid-part still closes the descriptor; the file itself
  // is removed when its element is destroyed.
  void closeFd() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::string delim_;
  MultipartLimits limits_;
  fs::path tmpDir_;
  std::string buf_;
  // Offset in buf_ of the first byte not yet parsed.
  size_t pos_ = 0;
  uint64_t total_ = 0;
  State state_ = State::Preamble;
  HttpForm form_;
  // The descriptor of the current part's temporary file, -1 when there is none.
  int fd_ = -1;
};

HttpForm httpGetFormData(std::string_view body, std::string_view boundary, const MultipartLimits& limits) {
  MultipartReader reader(boundary, limits);
  // A whole in-memory body is measured first, so an oversized one is refused before any parsing.
  if (body.size() > limits.uploadBytes) throw reader.tooLarge();
  constexpr size_t kChunk = 64 * 1024;
  for (size_t off = 0; off < body.size(); off += kChunk) reader.feed(body.substr(off, kChunk));
  return reader.finish();
}

HttpForm httpGetFormData(std::istream& body, std::string_view boundary, const MultipartLimits& limits) {
  MultipartReader reader(boundary, limits);
  std::string chunk(64 * 1024, '\0');
  // A short final read sets failbit but its gcount bytes are still fed; a read of zero bytes ends
  // the loop.
  while (body) {
    body.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto n = static_cast<size_t>(body.gcount());
    if (n == 0) break;
    reader.feed(std::string_view(chunk).substr(0, n));
  }
  // bad() separates a read error from reaching the end of the stream.
  if (body.bad()) throw MultipartError("Reading the upload failed");
  return reader.finish();
}

}  // namespace orv
