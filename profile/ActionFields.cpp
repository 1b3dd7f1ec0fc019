/*
 * Moves values between an action and their variant form through the member pointer that matches
 * the table row's Kind. Each switch on Kind relies on the row's constructor having set that
 * pointer; the others are null and must not be followed. A reader sets a stored or default value
 * first, then lets CorrectField adjust it in the action.
 */
#include "ActionFields.h"

namespace {

// Folds A to Z only, whatever the locale; bytes outside ASCII must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const TActionField* FindActionField(std::string_view name) {
  for (const TActionField& field : ActionFields)
    if (EqualsNoCase(field.Name, name)) return &field;
  return nullptr;
}

TActionFieldValue GetFieldValue(const TActionKey& action, const TActionField& field) {
  switch (field.Kind) {
    case TActionFieldKind::Text:
      return action.*field.Text;
    case TActionFieldKind::Integer:
      return action.*field.Integer;
    case TActionFieldKind::LowByte:
      return static_cast<int32_t>(action.*field.Byte);
    case TActionFieldKind::Bool:
      return action.*field.Flag;
  }
  return {};  // not reached: every kind is handled above
}

void SetFieldValue(TActionKey& action, const TActionField& field, const TActionFieldValue& value) {
  switch (field.Kind) {
    case TActionFieldKind::Text:
      action.*field.Text = std::get<std::string>(value);
      break;
    case TActionFieldKind::Integer:
      action.*field.Integer = std::get<int32_t>(value);
      break;
    case TActionFieldKind::LowByte:
      // Conversion to unsigned wraps before the mask: 257 is held as 1 and -1 as 255.
      action.*field.Byte =
          static_cast<uint8_t>(static_cast<uint32_t>(std::get<int32_t>(value)) & 0xFF);
      break;
    case TActionFieldKind::Bool:
      action.*field.Flag = std::get<bool>(value);
      break;
  }
}

TActionFieldValue DefaultFieldValue(const TActionField& field) {
  switch (field.Kind) {
    case TActionFieldKind::Text:
      // The explicit string here and the comparison with 0 below choose the variant's alternative,
      // by which the profile reader picks ReadString, ReadBool or ReadInteger.
      return std::string(field.DefaultText);
    case TActionFieldKind::Integer:
    case TActionFieldKind::LowByte:
      return field.DefaultNumber;
    case TActionFieldKind::Bool:
      return field.DefaultNumber != 0;
  }
  return {};  // not reached: every kind is handled above
}

bool CorrectField(TActionKey& action, const TActionField& field) {
  switch (field.Correction) {
    case TActionFieldCorrection::None:
      return false;
    case TActionFieldCorrection::Percent: {
      // Percent needs a row with an Integer member. 0 and 101 both become 100, while 100 itself is
      // left alone and gives false.
      int32_t& value = action.*field.Integer;
      if (value >= 1 && value <= 100) return false;
      value = 100;
      return true;
    }
  }
  return false;
}

// Reading decides RecHeight and RecWidth with the GrabMethod just read, so it must come
// first.
static_assert([] {
  bool grabMethodRead = false;
  for (const TActionField& field : ActionFields) {
    if (std::string_view(field.Name) == "GrabMethod") grabMethodRead = true;
    if (field.Scope == TActionFieldScope::PredefinedRect && !grabMethodRead) return false;
  }
  // Also fails the build when no row is named GrabMethod.
  return grabMethodRead;
}());
