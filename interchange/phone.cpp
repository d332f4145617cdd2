/*
 * Reduces telephone text to bare digits, wherever its blanks and punctuation stand, then splits
 * them by count and leading digits into three parts, which phone_text joins again in one fixed
 * form.
 */
#include "interchange/phone.h"

namespace interchange {

bool parse_phone(std::string_view text, PhoneParts& parts) {
  if (text.substr(0, 4) == "tel:" || text.substr(0, 4) == "TEL:") text.remove_prefix(4);
  std::string digits;
  bool plus = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '+') {
      if (!digits.empty() || plus) return false;
      plus = true;
    } else if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.' && c != '/') {
      return false;
    }
  }
  if (plus && (digits.size() != 11 || digits[0] != '1')) return false;
  // "1-212-555-0199" is now 2125550199 and splits into 212, 555 and 0199; a seven-digit number has
  // no country code to drop.
  if (digits.size() == 11 && digits[0] == '1') digits.erase(0, 1);
  auto leading_ok = [](char c) { return c >= '2' && c <= '9'; };
  if (digits.size() == 10 && leading_ok(digits[0]) && leading_ok(digits[3])) {
    parts = {digits.substr(0, 3), digits.substr(3, 3), digits.substr(6)};
    return true;
  }
  if (digits.size() == 7 && !plus && leading_ok(digits[0])) {
    parts = {"", digits.substr(0, 3), digits.substr(3)};
    return true;
  }
  return false;
}

std::string phone_text(const PhoneParts& parts) {
  std::string text;
  if (!parts.area.empty()) text = "(" + parts.area + ") ";
  text += parts.exchange;
  if (!parts.number.empty())
    text += (parts.exchange.empty() && parts.area.empty() ? "" : "-") + parts.number;
  // An area alone leaves the blank that follows its bracket: "(212) " becomes "(212)".
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace interchange
