// The tables of machine.json descriptions the device kinds' tests read: each
// row a description that must be taken, or refused with a message naming
// the place.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "sim/tesselsim/scenario.h"

namespace tesselsim {

struct DescriptionCase {
  const char* Name;
  std::string Json;
  const char* Error;  // nullptr: valid; else a part of the message
};

// Reads every row's description with Read(Value, &Error), which answers
// whether the description was taken (into a configuration of its own): a
// valid row must be, any other refused with a message holding its Error.
template <typename Reader>
void ExpectDescriptions(std::span<const DescriptionCase> Cases, Reader Read) {
  for (const DescriptionCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Error;
    const bool Ok = Read(Json::parse(C.Json), &Error);
    if (C.Error == nullptr) {
      EXPECT_TRUE(Ok) << Error;
    } else {
      EXPECT_FALSE(Ok);
      EXPECT_NE(Error.find(C.Error), std::string::npos) << Error;
    }
  }
}

}  // namespace tesselsim
