// The insert grammar of the message formatter, expanded over a message text held in a
// string_view: every read is an index checked against the view.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "win32/kernel32/message_formatter.h"

namespace evtkit::win32 {
namespace {

constexpr char kLineBreak[] = "\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A printf-style spec between "!" marks, read by our own parser.
struct InsertSpec {
  bool leftAlign = false;
  bool zeroPad = false;
  bool widthFromArgument = false;
  bool precisionFromArgument = false;
  std::optional<std::size_t> width;
  std::optional<std::size_t> precision;
  bool numeric = false;
};

// Parses "[flags][width|*][.precision|.*][length]conversion"; nullopt when it is not one.
std::optional<InsertSpec> ParseSpec(std::string_view spec, std::size_t limit) {
  InsertSpec parsed;
  std::size_t at = 0;
  while (at < spec.size() && std::string_view("-+ #0").find(spec[at]) != std::string_view::npos) {
    if (spec[at] == '-') parsed.leftAlign = true;
    if (spec[at] == '0') parsed.zeroPad = true;
    ++at;
  }
  auto readNumber = [&](std::optional<std::size_t>& into, bool& fromArgument) -> bool {
    if (at < spec.size() && spec[at] == '*') {
      fromArgument = true;
      ++at;
      return true;
    }
    std::size_t value = 0;
    bool any = false;
    while (at < spec.size() && IsDigit(spec[at])) {
      // Held at just over the limit: a text that wide does not fit, and fails as too long.
      value = std::min(value * 10 + static_cast<std::size_t>(spec[at] - '0'), limit + 1);
      any = true;
      ++at;
    }
    if (any) into = value;
    return true;
  };
  if (!readNumber(parsed.width, parsed.widthFromArgument)) return std::nullopt;
  if (at < spec.size() && spec[at] == '.') {
    ++at;
    if (!readNumber(parsed.precision, parsed.precisionFromArgument)) return std::nullopt;
    if (!parsed.precision && !parsed.precisionFromArgument) parsed.precision = 0;
  }
  for (std::string_view length : {"I64", "I32", "hh", "ll", "h", "l", "L", "w", "I", "z", "j", "t"}) {
    if (spec.substr(at, length.size()) == length) {
      at += length.size();
      break;
    }
  }
  if (at + 1 != spec.size()) return std::nullopt;
  const char conversion = spec[at];
  if (std::string_view("sScC").find(conversion) != std::string_view::npos) return parsed;
  if (std::string_view("diouxXeEfgGaAp").find(conversion) != std::string_view::npos) {
    parsed.numeric = true;
    return parsed;
  }
  return std::nullopt;
}

// A number taken from an argument for a "*" width or precision: its leading decimal digits.
std::optional<long long> NumberFromText(std::string_view text) {
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

// Where an expansion writes: a growing string, or a caller's buffer of at least `limit` bytes.
class StringOutput {
 public:
  explicit StringOutput(std::string& out) : out_(out) {}
  void Clear() { out_.clear(); }
  std::size_t Size() const { return out_.size(); }
  void Append(std::string_view piece) { out_.append(piece); }
  void Append(std::size_t count, char c) { out_.append(count, c); }
  std::string_view View() const { return out_; }
  void Assign(std::string&& text) { out_.swap(text); }

 private:
  std::string& out_;
};

class BufferOutput {
 public:
  explicit BufferOutput(char* buffer) : buffer_(buffer) {}
  void Clear() { size_ = 0; }
  std::size_t Size() const { return size_; }
  void Append(std::string_view piece) {
    std::memcpy(buffer_ + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  void Append(std::size_t count, char c) {
    std::memset(buffer_ + size_, c, count);
    size_ += count;
  }
  std::string_view View() const { return std::string_view(buffer_, size_); }
  void Assign(std::string&& text) {
    std::memcpy(buffer_, text.data(), text.size());
    size_ = text.size();
  }

 private:
  char* buffer_;
  std::size_t size_ = 0;
};

template <typename Output>
class Expansion {
 public:
  Expansion(std::string_view text, MessageArguments& arguments, bool ignoreInserts, unsigned maxWidth,
            std::size_t limit, Output out)
      : text_(text), arguments_(arguments), ignoreInserts_(ignoreInserts), maxWidth_(maxWidth), limit_(limit), out_(out) {}

  std::size_t Written() const { return out_.Size(); }

  DWORD Run() {
    out_.Clear();
    const std::size_t size = text_.size();
    // The next "%", CR and LF at or after `at`: each found again only once it has been passed.
    std::size_t percent = Next('%', 0), cr = Next('\r', 0), lf = Next('\n', 0);
    std::size_t at = 0;
    while (at < size && error_ == ERROR_SUCCESS) {
      if (percent < at) percent = Next('%', at);
      if (cr < at) cr = Next('\r', at);
      if (lf < at) lf = Next('\n', at);
      const std::size_t end = std::min({percent, cr, lf});
      if (end > at) {
        Append(text_.substr(at, end - at));
        at = end;
        continue;
      }
      if (text_[at] == '%') {
        if (!Escape(at)) break;  // %0
      } else {
        // A line break of the message text, in whatever form the module holds it.
        at += (text_[at] == '\r' && at + 1 < size && text_[at + 1] == '\n') ? 2 : 1;
        Append(maxWidth_ == 0 ? std::string_view(kLineBreak) : std::string_view(" "));
      }
    }
    if (error_ == ERROR_SUCCESS && maxWidth_ != 0 && maxWidth_ != FORMAT_MESSAGE_MAX_WIDTH_MASK) Wrap();
    return error_;
  }

 private:
  // The position of the first `c` at or after `from`; the text's size when there is none.
  std::size_t Next(char c, std::size_t from) const {
    if (from >= text_.size()) return text_.size();
    const void* found = std::memchr(text_.data() + from, c, text_.size() - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : text_.size();
  }

  void Append(std::string_view piece) {
    if (error_ != ERROR_SUCCESS) return;
    if (out_.Size() + piece.size() > limit_) {
      error_ = ERROR_INSUFFICIENT_BUFFER;
      return;
    }
    out_.Append(piece);
  }

  void AppendRepeated(char c, std::size_t count) {
    if (error_ != ERROR_SUCCESS) return;
    if (out_.Size() + count > limit_) {
      error_ = ERROR_INSUFFICIENT_BUFFER;
      return;
    }
    out_.Append(count, c);
  }

  // Handles the sequence that starts with the "%" at `at`; false at %0.
  bool Escape(std::size_t& at) {
    const std::size_t start = at;
    if (at + 1 >= text_.size()) {  // a lone "%" at the very end stays
      Append("%");
      ++at;
      return true;
    }
    const char next = text_[at + 1];
    at += 2;
    switch (next) {
      case '0': return false;
      case 'n': Append(kLineBreak); return true;
      case 'r': Append("\r"); return true;
      case 't': Append("\t"); return true;
      case ' ': Append(" "); return true;
      case '.': Append("."); return true;
      case '!': Append("!"); return true;
      case '%': Append("%"); return true;
      default: break;
    }
    if (!IsDigit(next)) {
      // Any other character after "%" stands for itself.
      Append(text_.substr(start + 1, 1));
      return true;
    }
    unsigned number = static_cast<unsigned>(next - '0');
    if (at < text_.size() && IsDigit(text_[at])) {
      number = number * 10 + static_cast<unsigned>(text_[at] - '0');
      ++at;
    }
    std::optional<std::string_view> spec;
    if (at < text_.size() && text_[at] == '!') {
      // Only a spec this formatter knows counts as one; otherwise the "!" is plain text (an
      // exclamation mark after an insert, "%1! Disk full!"), and the insert stands alone.
      const std::size_t close = text_.find('!', at + 1);
      if (close != std::string_view::npos && ParseSpec(text_.substr(at + 1, close - at - 1), limit_)) {
        spec = text_.substr(at + 1, close - at - 1);
        at = close + 1;
      }
    }
    const std::string_view literal = text_.substr(start, at - start);
    if (ignoreInserts_) {
      Append(literal);
      return true;
    }
    Insert(number - 1, spec, literal);
    return true;
  }

  // Fetches argument `index`; false (and the literal kept, or the fault noted) when unavailable.
  bool Argument(unsigned index, std::string_view& value, std::string_view literal) {
    switch (arguments_.Get(index, value)) {
      case MessageArguments::Fetch::kAvailable: return true;
      case MessageArguments::Fetch::kBeyond: Append(literal); return false;
      case MessageArguments::Fetch::kFault: error_ = ERROR_NOACCESS; return false;
    }
    return false;
  }

  void Insert(unsigned index, std::optional<std::string_view> specText, std::string_view literal) {
    if (!specText) {
      std::string_view value;
      if (Argument(index, value, literal)) Append(value);
      return;
    }
    const auto spec = ParseSpec(*specText, limit_);
    if (!spec) return;  // never so: Escape takes known specs only
    std::optional<std::size_t> width = spec->width;
    std::optional<std::size_t> precision = spec->precision;
    bool leftAlign = spec->leftAlign;
    unsigned next = index;
    std::string_view value;
    if (spec->widthFromArgument) {
      if (!Argument(next++, value, literal)) return;
      const auto number = NumberFromText(value);
      if (number && *number < 0) leftAlign = true;
      width = number ? static_cast<std::size_t>(std::min<long long>(number < 0 ? -*number : *number,
                                                                    static_cast<long long>(limit_) + 1))
                     : 0;
    }
    if (spec->precisionFromArgument) {
      if (!Argument(next++, value, literal)) return;
      const auto number = NumberFromText(value);
      if (number && *number >= 0) precision = static_cast<std::size_t>(std::min<long long>(*number, static_cast<long long>(limit_) + 1));
    }
    if (!Argument(next, value, literal)) return;
    if (precision && !spec->numeric && value.size() > *precision) value = value.substr(0, *precision);
    const std::size_t pad = width && *width > value.size() ? *width - value.size() : 0;
    if (leftAlign) {
      Append(value);
      AppendRepeated(' ', pad);
    } else if (spec->zeroPad && spec->numeric) {
      // Zeros go after a sign, as for a number.
      std::size_t sign = (!value.empty() && (value[0] == '-' || value[0] == '+')) ? 1 : 0;
      Append(value.substr(0, sign));
      AppendRepeated('0', pad);
      Append(value.substr(sign));
    } else {
      AppendRepeated(' ', pad);
      Append(value);
    }
  }

  // Breaks lines longer than the width at their last space within it; a word longer than the
  // width is never split, and runs to the next space.
  void Wrap() {
    std::string wrapped;
    const std::string_view out = out_.View();
    std::size_t lineStart = 0;
    while (lineStart <= out.size()) {
      std::size_t lineEnd = out.find(kLineBreak, lineStart);
      const bool last = lineEnd == std::string::npos;
      if (last) lineEnd = out.size();
      std::string_view line(out.data() + lineStart, lineEnd - lineStart);
      while (line.size() > maxWidth_) {
        std::size_t cut = line.rfind(' ', maxWidth_);
        if (cut == std::string_view::npos || cut == 0) cut = line.find(' ', maxWidth_);
        if (cut == std::string_view::npos) break;
        const std::size_t resume = cut + 1;
        wrapped.append(line.substr(0, cut));
        wrapped.append(kLineBreak);
        line.remove_prefix(resume);
      }
      wrapped.append(line);
      if (last) break;
      wrapped.append(kLineBreak);
      lineStart = lineEnd + 2;
    }
    if (wrapped.size() > limit_) {
      error_ = ERROR_INSUFFICIENT_BUFFER;
      return;
    }
    out_.Assign(std::move(wrapped));
  }

  std::string_view text_;
  MessageArguments& arguments_;
  bool ignoreInserts_;
  unsigned maxWidth_;
  std::size_t limit_;
  Output out_;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

DWORD ExpandMessageText(std::string_view text, MessageArguments& arguments, bool ignoreInserts, unsigned maxWidth,
                        std::size_t limit, std::string& out) {
  return Expansion<StringOutput>(text, arguments, ignoreInserts, maxWidth, limit, StringOutput(out)).Run();
}

DWORD ExpandMessageTextInto(std::string_view text, MessageArguments& arguments, bool ignoreInserts, unsigned maxWidth,
                            std::size_t limit, char* buffer, std::size_t& written) {
  Expansion<BufferOutput> expansion(text, arguments, ignoreInserts, maxWidth, limit, BufferOutput(buffer));
  const DWORD result = expansion.Run();
  written = expansion.Written();
  return result;
}

void CompiledMessage::AddLiteral(const char* data, std::size_t size) {
  if (!pieces_.empty() && pieces_.back().insert < 0 && pieces_.back().data + pieces_.back().size == data) {
    pieces_.back().size += static_cast<std::uint32_t>(size);
    return;
  }
  pieces_.push_back(Piece{data, static_cast<std::uint32_t>(size), -1});
}

// The grammar as Expansion reads it with inserts put in and a width of 0; every sequence that
// stands for its own characters refers to them in the text.
std::optional<CompiledMessage> CompiledMessage::Compile(std::string_view text) {
  CompiledMessage compiled;
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    const char c = text[at];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && at + 1 < size && text[at + 1] == '\n') {
        compiled.AddLiteral(text.data() + at, 2);  // written as it stands
        at += 2;
      } else {
        compiled.AddLiteral(kLineBreak, 2);
        ++at;
      }
      continue;
    }
    if (c != '%') {
      std::size_t end = at + 1;
      while (end < size && text[end] != '%' && text[end] != '\r' && text[end] != '\n') ++end;
      compiled.AddLiteral(text.data() + at, end - at);
      at = end;
      continue;
    }
    if (at + 1 >= size) {  // a lone "%" at the very end stays
      compiled.AddLiteral(text.data() + at, 1);
      break;
    }
    const std::size_t start = at;
    const char next = text[at + 1];
    at += 2;
    if (next == '0') break;
    if (next == 'n') {
      compiled.AddLiteral(kLineBreak, 2);
      continue;
    }
    if (next == 'r' || next == 't') {
      compiled.AddLiteral(next == 'r' ? "\r" : "\t", 1);
      continue;
    }
    if (!IsDigit(next)) {
      // "%%", "% ", "%.", "%!" and any other character stand for the character itself.
      compiled.AddLiteral(text.data() + start + 1, 1);
      continue;
    }
    unsigned number = static_cast<unsigned>(next - '0');
    if (at < size && IsDigit(text[at])) {
      number = number * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at < size && text[at] == '!') {
      const std::size_t close = text.find('!', at + 1);
      if (close != std::string_view::npos && ParseSpec(text.substr(at + 1, close - at - 1), kMaxAllocatedMessage))
        return std::nullopt;
    }
    compiled.pieces_.push_back(Piece{text.data() + start, static_cast<std::uint32_t>(at - start), static_cast<std::int32_t>(number - 1)});
    compiled.arguments_ = std::max(compiled.arguments_, number);
  }
  return compiled;
}

namespace {
// Copies a short piece without a call: overlapping word moves that stay inside both texts.
inline void CopyPiece(char* target, const char* source, std::size_t size) {
  if (size >= 8 && size <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, source, 8);
    std::memcpy(&tail, source + size - 8, 8);
    std::memcpy(target, &head, 8);
    std::memcpy(target + size - 8, &tail, 8);
  } else if (size >= 4 && size < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, source, 4);
    std::memcpy(&tail, source + size - 4, 4);
    std::memcpy(target, &head, 4);
    std::memcpy(target + size - 4, &tail, 4);
  } else if (size > 0 && size < 4) {
    target[0] = source[0];
    target[size / 2] = source[size / 2];
    target[size - 1] = source[size - 1];
  } else if (size != 0) {
    std::memcpy(target, source, size);
  }
}
}  // namespace

DWORD CompiledMessage::ExpandInto(MessageArguments& arguments, std::size_t limit, char* buffer, std::size_t& written) const {
  std::size_t size = 0;
  DWORD result = ERROR_SUCCESS;
  // The arguments that the inserts name, fetched in one step where their source can.
  const std::span<const std::string_view> leading = arguments_ != 0 ? arguments.Leading(arguments_) : std::span<const std::string_view>();
  for (const Piece& piece : pieces_) {
    std::string_view value(piece.data, piece.size);
    if (piece.insert >= 0) {
      const auto index = static_cast<unsigned>(piece.insert);
      if (index < leading.size()) {
        value = leading[index];
      } else {
        std::string_view argument;
        const auto fetched = arguments.Get(index, argument);
        if (fetched == MessageArguments::Fetch::kFault) {
          result = ERROR_NOACCESS;
          break;
        }
        if (fetched == MessageArguments::Fetch::kAvailable) value = argument;
      }
    }
    if (size + value.size() > limit) {
      result = ERROR_INSUFFICIENT_BUFFER;
      break;
    }
    CopyPiece(buffer + size, value.data(), value.size());
    size += value.size();
  }
  written = size;
  return result;
}

}  // namespace evtkit::win32
