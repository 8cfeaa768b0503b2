// libFuzzer target for the INI engine: random files go through the readers and random values
// through the writers, and every value that fits on one line must read back as written.
#include "ini/ini.h"
#include "tests/fuzz/scratch_folder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Plans one to four writes from the front of the input, takes the rest as the content of a single
// scratch file, and calls abort() on a broken promise. The file is first read under each section
// and key below with all three getters. The planned writes then run in order on that same file, so
// a write meets both the random content and whatever earlier ones left. The checkers read a value
// back only after its write reports 1.
const char* const sections[] = {nullptr, "", "WINDOW", "user", "p0_p", "A B"};
const char* const keys[] = {"X", "lastpath", "LASTMODE", "p1", "a:b"};

const std::string& fileName() {
  static const std::string name = fuzzsupport::scratchFolder() + "/fuzz.cfg";
  return name;
}

// Values whose written line reads back unchanged: no line feed (refused), no blank at either
// end (cleaning trims them), short enough never to be cut.
bool readsBackExactly(const std::string& value) {
  if (value.size() > 200 || value.find('\n') != std::string::npos) return false;
  if (value.find('\0') != std::string::npos) return false;
  // Without the cast a signed char of 128 or more would be negative and count as blank.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  return value.empty() || (!blank(value.front()) && !blank(value.back()));
}

void checkString(const char* section, const char* key, const std::string& value) {
  const char* file = fileName().c_str();
  const int result = iniPutString(section, key, value.c_str(), file);
  // c_str() ends at the first NUL, so only a line feed before it reaches the writer. With no NUL,
  // find gives npos, the largest value, and the test still holds.
  if (value.find('\n') != std::string::npos && value.find('\0') > value.find('\n')) {
    if (result != 0) std::abort();
    return;
  }
  if (result != 1 || !readsBackExactly(value)) return;
  char buffer[INI_BUFFERSIZE];
  // The default starts with a blank byte, which readsBackExactly rejects, so a lost key cannot
  // pass for the value.
  iniGetString(section, key, "\x01missing", buffer, INI_BUFFERSIZE, file);
  if (value != buffer) std::abort();
}

void checkNumbers(const char* section, const char* key, int32_t integer, float real) {
  const char* file = fileName().c_str();
  // Flipping the lowest bit makes the default differ from the integer, so a lost key aborts.
  if (iniPutInteger(section, key, integer, file) == 1 &&
      iniGetInteger(section, key, integer ^ 1, file) != integer) {
    std::abort();
  }
  if (iniPutReal(section, key, real, file) != 1) return;
  char text[72];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(real));
  // "%f" keeps six decimals, so 1e-9 is expected back as 0, not as itself.
  const float expected = static_cast<float>(std::strtod(text, nullptr));
  const float read = iniGetReal(section, key, 0.5f, file);
  // NaN compares unequal even to itself and needs its own test.
  if (std::isnan(expected) ? !std::isnan(read) : read != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int operations = input.ConsumeIntegralInRange(1, 4);
  struct Operation {
    int kind;
    const char* section;
    const char* key;
    std::string value;
    int32_t integer;
    float real;
  } planned[4];
  for (int i = 0; i < operations; ++i) {
    Operation& op = planned[i];
    op.kind = input.ConsumeIntegralInRange(0, 4);
    op.section = input.PickValueInArray(sections);
    op.key = input.PickValueInArray(keys);
    op.value = input.ConsumeRandomLengthString(300);
    op.integer = input.ConsumeIntegral<int32_t>();
    op.real = input.ConsumeFloatingPoint<float>();
  }
  // This empties the provider, so the plan must be drawn before it.
  const std::string content = input.ConsumeRemainingBytesAsString();
  fuzzsupport::writeFile(fileName(), content.data(), content.size());

  char buffer[INI_BUFFERSIZE];
  for (const char* section : sections) {
    for (const char* key : keys) {
      const int length =
          iniGetString(section, key, "d", buffer, INI_BUFFERSIZE, fileName().c_str());
      if (length < 0 || length >= INI_BUFFERSIZE || buffer[length] != 0) std::abort();
      iniGetInteger(section, key, 0, fileName().c_str());
      iniGetReal(section, key, 0.0f, fileName().c_str());
    }
  }
  for (int i = 0; i < operations; ++i) {
    const Operation& op = planned[i];
    switch (op.kind) {
      case 0:
      case 1:
        checkString(op.section, op.key, op.value);
        break;
      case 2:
        checkNumbers(op.section, op.key, op.integer, op.real);
        break;
      case 3:
        iniPutString(op.section, op.key, nullptr, fileName().c_str());
        break;
      default:
        iniPutString(op.section, nullptr, nullptr, fileName().c_str());
        break;
    }
  }
  return 0;
}
