#include "platform/host/services/log_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

enum class Length { kInt, kLong, kLongLong, kSize };

struct Conversion {
  bool left;       // '-': padded on the right
  bool zero;       // '0': numbers padded with zeros
  unsigned width;  // the least the conversion takes (at most 99)
  Length length;
  char conversion;
  const char *next;  // just after the conversion
};

// The conversion at p (just after a '%'), or false when it is not one of
// those formatted here.
bool parse_conversion(const char *p, Conversion *conv) {
  conv->left = conv->zero = false;
  conv->width = 0;
  for (;; ++p) {
    if (*p == '-')
      conv->left = true;
    else if (*p == '0')
      conv->zero = true;
    else
      break;
  }
  for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
    if (++digits > 2)
      return false;
    else
      conv->width = conv->width * 10 + static_cast<unsigned>(*p - '0');
  conv->length = Length::kInt;
  if (*p == 'l') {
    conv->length = Length::kLong;
    if (*++p == 'l') {
      conv->length = Length::kLongLong;
      ++p;
    }
  } else if (*p == 'z') {
    conv->length = Length::kSize;
    ++p;
  }
  conv->conversion = *p;
  conv->next = p + 1;
  switch (*p) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
      return true;
    case 's':
    case 'c':
      return conv->length == Length::kInt && !conv->zero;  // '0' on text: left to vsnprintf
    case '%':
      return conv->length == Length::kInt && conv->width == 0 && !conv->left && !conv->zero;
    default:
      return false;
  }
}

bool all_formatted_here(const char *fmt) {
  for (const char *p = fmt; (p = std::strchr(p, '%')) != nullptr;) {
    Conversion conv;
    if (!parse_conversion(p + 1, &conv)) return false;
    p = conv.next;
  }
  return true;
}

// The line so far: the text vsnprintf would write, cut to the area; len
// counts the whole line.
struct Line {
  char *buf;
  size_t size;
  size_t len = 0;
  void put(const char *s, size_t n) {
    if (len < size - 1) {
      const size_t room = size - 1 - len;
      std::memcpy(buf + len, s, n < room ? n : room);
    }
    len += n;
  }
};

// s (n bytes, after an optional sign) within the conversion's width: spaces
// on the left, or on the right with '-', or zeros after the sign with '0'.
void put_padded(Line *line, const Conversion &c, const char *sign, const char *s, size_t n,
                bool number) {
  static const char kSpaces[] =
      "                                                            "
      "                                        ";
  static const char kZeros[] =
      "000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000";
  const size_t signLen = std::strlen(sign);
  const size_t pad = c.width > n + signLen ? c.width - n - signLen : 0;
  if (pad != 0 && !c.left && !(c.zero && number)) line->put(kSpaces, pad);
  line->put(sign, signLen);
  if (pad != 0 && !c.left && c.zero && number) line->put(kZeros, pad);
  line->put(s, n);
  if (pad != 0 && c.left) line->put(kSpaces, pad);
}

void put_unsigned(Line *line, const Conversion &c, uint64_t v, unsigned base, bool upper,
                  const char *sign = "") {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char tmp[24];
  char *end = tmp + sizeof tmp, *p = end;
  do {
    *--p = digits[v % base];
    v /= base;
  } while (v != 0);
  put_padded(line, c, sign, p, static_cast<size_t>(end - p), true);
}

void put_signed(Line *line, const Conversion &c, int64_t v) {
  if (v < 0)
    put_unsigned(line, c, ~static_cast<uint64_t>(v) + 1, 10, false, "-");  // |v|, INT64_MIN too
  else
    put_unsigned(line, c, static_cast<uint64_t>(v), 10, false);
}

int64_t signed_arg(Length length, va_list *ap) {
  switch (length) {
    case Length::kLong:
      return va_arg(*ap, long);
    case Length::kLongLong:
      return va_arg(*ap, long long);
    case Length::kSize:
      return static_cast<int64_t>(va_arg(*ap, ssize_t));
    default:
      return va_arg(*ap, int);
  }
}

uint64_t unsigned_arg(Length length, va_list *ap) {
  switch (length) {
    case Length::kLong:
      return va_arg(*ap, unsigned long);
    case Length::kLongLong:
      return va_arg(*ap, unsigned long long);
    case Length::kSize:
      return va_arg(*ap, size_t);
    default:
      return va_arg(*ap, unsigned int);
  }
}

}  // namespace

int format_log_line(char *buf, size_t size, const char *fmt, va_list ap) {
  if (size == 0 || !all_formatted_here(fmt)) return std::vsnprintf(buf, size, fmt, ap);
  va_list args;
  va_copy(args, ap);
  Line line{buf, size};
  for (const char *p = fmt;;) {
    const char *pct = std::strchr(p, '%');
    if (pct == nullptr) {
      line.put(p, std::strlen(p));
      break;
    }
    line.put(p, static_cast<size_t>(pct - p));
    Conversion conv;
    parse_conversion(pct + 1, &conv);  // true: checked above
    switch (conv.conversion) {
      case 'd':
      case 'i':
        put_signed(&line, conv, signed_arg(conv.length, &args));
        break;
      case 'u':
        put_unsigned(&line, conv, unsigned_arg(conv.length, &args), 10, false);
        break;
      case 'x':
      case 'X':
        put_unsigned(&line, conv, unsigned_arg(conv.length, &args), 16, conv.conversion == 'X');
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";  // as glibc prints it
        put_padded(&line, conv, "", s, std::strlen(s), false);
        break;
      }
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        put_padded(&line, conv, "", &c, 1, false);
        break;
      }
      default:  // '%'
        line.put("%", 1);
    }
    p = conv.next;
  }
  va_end(args);
  buf[line.len < size ? line.len : size - 1] = '\0';
  return static_cast<int>(line.len);
}

}  // namespace host
