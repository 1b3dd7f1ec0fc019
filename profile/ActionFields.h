// The stored fields of an action, described once. The profile's readers and writers walk
// ActionFields in order; the configuration program's editor lists the same rows. Stored
// profiles and every program reading them rely on the names, the order in which values
// reach the store, the kinds and the defaults: change none of them.
//
// Free of Qt, X11 and the storage classes. The table itself is usable from this header
// alone; the value helpers at the end are in ActionFields.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ActionKey.h"

// How a field is stored and held.
enum class TActionFieldKind : uint8_t {
  Text,     // text (REG_SZ in the registry, the bare text in a profile file)
  Integer,  // a 32-bit integer (REG_DWORD, decimal text in a profile file)
  LowByte,  // stored as a 32-bit integer, held in a byte: reading keeps the low 8 bits,
            // writing zero-extends the byte
  Bool,     // stored as the integer 1 or 0; any non-zero integer reads as true
};

// When a field is stored (and so read and written) at all.
enum class TActionFieldScope : uint8_t {
  Always,
  PredefinedRect,  // only while the action's GrabMethod is gmPredefinedRect
};

// The correction a field's value gets when it is read, and in the action itself before it
// is written, so that a stored value is always one the capture can use.
enum class TActionFieldCorrection : uint8_t {
  None,
  Percent,  // outside 1..100 becomes 100
};

// One row of the table. The constructor taken by the member's type sets Kind, so a row
// cannot hold a member of another kind.
struct TActionField {
  const char* Name;  // the stored value name (registry) or key (profile file)
  TActionFieldKind Kind;
  TActionFieldScope Scope = TActionFieldScope::Always;
  TActionFieldCorrection Correction = TActionFieldCorrection::None;
  // The member that holds the field: the one matching Kind is set, the others are null.
  std::string TActionKey::*Text = nullptr;
  int32_t TActionKey::*Integer = nullptr;
  uint8_t TActionKey::*Byte = nullptr;
  bool TActionKey::*Flag = nullptr;
  // The value a read gives when the field is absent from the store: DefaultText for Text,
  // DefaultNumber for the others (the stored integer; 0 or 1 for Bool). A new TActionKey
  // holds zeros and empty texts instead; only reading uses these.
  const char* DefaultText = "";
  int32_t DefaultNumber = 0;

  constexpr TActionField(const char* name, std::string TActionKey::*member, const char* defaultText)
      : Name(name), Kind(TActionFieldKind::Text), Text(member), DefaultText(defaultText) {}
  constexpr TActionField(const char* name, int32_t TActionKey::*member, int32_t defaultNumber,
                         TActionFieldScope scope = TActionFieldScope::Always,
                         TActionFieldCorrection correction = TActionFieldCorrection::None)
      : Name(name),
        Kind(TActionFieldKind::Integer),
        Scope(scope),
        Correction(correction),
        Integer(member),
        DefaultNumber(defaultNumber) {}
  constexpr TActionField(const char* name, uint8_t TActionKey::*member, int32_t defaultNumber)
      : Name(name), Kind(TActionFieldKind::LowByte), Byte(member), DefaultNumber(defaultNumber) {}
  constexpr TActionField(const char* name, bool TActionKey::*member, bool defaultFlag)
      : Name(name),
        Kind(TActionFieldKind::Bool),
        Flag(member),
        DefaultNumber(defaultFlag ? 1 : 0) {}
};

// Every stored field of an action, in the order its values reach the store. GrabMethod
// comes before RecHeight and RecWidth: whether those two are read depends on the value
// just read.
inline constexpr std::array<TActionField, 17> ActionFields = {{
    {"Name", &TActionKey::Name, ""},
    {"Modifiers", &TActionKey::Modifiers, 0},
    {"VirtualKey", &TActionKey::VirtualKey, 0},
    {"SaveTo", &TActionKey::SaveTo, 0},
    {"TargetDir", &TActionKey::TargetDir, ""},
    {"QuerryFName", &TActionKey::QuerryFName, false},
    {"Quit", &TActionKey::Quit, false},
    {"GrabMethod", &TActionKey::GrabMethod, 0},
    {"RecHeight", &TActionKey::RecHeight, 200, TActionFieldScope::PredefinedRect},
    {"RecWidth", &TActionKey::RecWidth, 250, TActionFieldScope::PredefinedRect},
    {"Extension", &TActionKey::Extension, ".bmp"},
    {"Quality", &TActionKey::Quality, 100, TActionFieldScope::Always,
     TActionFieldCorrection::Percent},
    {"PixelFormat", &TActionKey::PixelFormat, 0},
    {"Prevent15bit", &TActionKey::Prevent15bit, false},
    {"Prevent16bit", &TActionKey::Prevent16bit, false},
    {"Prevent32bit", &TActionKey::Prevent32bit, false},
    {"Sound", &TActionKey::Sound, ""},
}};

// Whether the field is stored for this action (RecHeight and RecWidth only for a
// predefined rectangle).
constexpr bool IsStored(const TActionField& field, const TActionKey& action) {
  return field.Scope == TActionFieldScope::Always || action.GrabMethod == gmPredefinedRect;
}

// A field's value as it is stored: text for Text, the integer for Integer and LowByte
// (a byte zero-extended), the flag for Bool.
using TActionFieldValue = std::variant<std::string, int32_t, bool>;

// The row of a stored name, compared without regard to ASCII case as both stores do;
// null when the name is no action field.
const TActionField* FindActionField(std::string_view name);

// The value the action holds for the field, uncorrected.
TActionFieldValue GetFieldValue(const TActionKey& action, const TActionField& field);

// Sets the field in the action, uncorrected; for LowByte the low 8 bits of the integer are
// kept. Raises std::bad_variant_access when the value is not of the field's kind.
void SetFieldValue(TActionKey& action, const TActionField& field, const TActionFieldValue& value);

// The value a read gives when the field is absent from the store.
TActionFieldValue DefaultFieldValue(const TActionField& field);

// Applies the field's correction to the value the action holds; true when it changed.
bool CorrectField(TActionKey& action, const TActionField& field);
