// The error every part of the registry store raises when it cannot do what it was asked.
#pragma once

#include <stdexcept>

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
