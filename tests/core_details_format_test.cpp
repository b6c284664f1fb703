// The details formatter against the C library: every line it prints from captured arguments is
// byte for byte what vsnprintf prints from the original ones, at every buffer size.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "JogDetailsFormat.h"
#include "JogDetailsConversion.h"
#include "jog/JogDetailsBlob.h"

using namespace Optik::Utils::Jog;

namespace {

// Encodes arguments as the capture does: by type, texts for %s copied up to the line cap.
class Blob {
 public:
  // Branch order decides the tag. Character pointers are tested before other pointers, so their
  // text is copied and not their address, and floating types before the size test, because a
  // four-byte float would otherwise be taken for an integer. What is left is split by width and
  // then by sign.
  template <typename T>
  void add(T value) {
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
      addText(value);
    } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
      put(kArgPointer, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
    } else if constexpr (std::is_floating_point_v<T>) {
      put(kArgDouble, static_cast<double>(value));
    } else if constexpr (sizeof(T) <= 4) {
      using Promoted = decltype(+value);
      // Unary plus applies the integer promotions a variadic call would, so the tag follows the
      // promoted type: a char or an unsigned short becomes int and goes in as kArgInt32, while an
      // unsigned int stays unsigned.
      if (std::is_signed_v<Promoted>) {
        put(kArgInt32, static_cast<int32_t>(+value));
      } else {
        put(kArgUint32, static_cast<uint32_t>(+value));
      }
    } else if constexpr (std::is_signed_v<T>) {
      put(kArgInt64, static_cast<int64_t>(value));
    } else {
      put(kArgUint64, static_cast<uint64_t>(value));
    }
  }
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }

  std::vector<uint8_t> bytes;

 private:
  template <typename V>
  void put(DetailsArgTag tag, V v) {
    bytes.push_back(tag);
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(v));
  }
  void addText(const char* text) {
    if (text == nullptr) {
      bytes.push_back(kArgNullString);
      return;
    }
    const uint32_t full = static_cast<uint32_t>(strlen(text));
    // The texts of one blob share the kDetailsTextCap budget. mCopied holds what earlier texts
    // used and cannot pass the cap, so the subtraction does not wrap; once the budget is spent,
    // copied is 0 but full still records the real length.
    const uint16_t copied =
        static_cast<uint16_t>(std::min<size_t>(full, kDetailsTextCap - mCopied));
    mCopied += copied;
    bytes.push_back(kArgString);
    // The layout is the tag, two bytes of copied length, four of full length, then the text
    // without its NUL: "abc" takes 1 + 2 + 4 + 3 = 10 bytes.
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&copied),
                 reinterpret_cast<const uint8_t*>(&copied) + 2);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&full),
                 reinterpret_cast<const uint8_t*>(&full) + 4);
    bytes.insert(bytes.end(), text, text + copied);
  }
  size_t mCopied = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Args>
int libraryFormat(char* out, size_t size, const char* format, Args... args) {
  return snprintf(out, size, format, args...);
}
#pragma GCC diagnostic pop

constexpr size_t kLine = 1024;
const size_t kSizes[] = {kLine, 9, 1};

// Compares the formatter with snprintf at the line size and at small sizes that cut the text.
template <typename... Args>
::testing::AssertionResult same(const char* format, Args... args) {
  Blob blob;
  (blob.add(args), ...);
  for (size_t size : kSizes) {
    // The buffers have one byte more than the formatters are told of, and they start out filled
    // with 0x7f. Comparing whole vectors then also shows a write at index size or a stray one
    // after the terminator.
    std::vector<char> expected(size + 1, '\x7f');
    std::vector<char> actual(size + 1, '\x7f');
    const int expectedLength = libraryFormat(expected.data(), size, format, args...);
    // -2 is neither a length nor the -1 expected for an overlong line, so a call that leaves
    // length unset does not pass by accident.
    int length = -2;
    const size_t stored =
        formatCapturedDetails(actual.data(), size, format, blob.data(), blob.size(), &length);
    // The stored count leaves out the terminator: a line of 12 characters at size 9 stores min(12,
    // 8) = 8.
    const size_t expectedStored =
        expectedLength < 0 ? 0 : std::min<size_t>(static_cast<size_t>(expectedLength), size - 1);
    if (length != expectedLength ||
        (expectedLength >= 0 && (stored != expectedStored || expected != actual))) {
      return ::testing::AssertionFailure()
             << "format \"" << format << "\" size " << size << ": expected [" << expected.data()
             << "] length " << expectedLength << ", got [" << actual.data() << "] length " << length
             << " stored " << stored;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(DetailsFormat, IntegersWithEveryLengthFlagWidthAndPrecision) {
  const char* const formats[] = {
      "%d",    "%i",    "%u",     "%x",    "%X",    "%o",     "%5d",     "%-5d|",  "%05d",
      "%+d",   "% d",   "%+05d",  "%.3d",  "%.0d",  "%8.3d",  "%-8.3d|", "%08.3d", "%#x",
      "%#X",   "%#o",   "%#.0o",  "%#.0x", "%#08x", "%#-8o|", "%+u",     "% x",    "%.0u",
      "% .0d", "%+.0i", "%#5.3o", "%hhd",  "%hhu",  "%hd",    "%hu",     "%hhx",   "%#ho"};
  // Several values do not fit the short length flags: 300 under %hhd is 44, 70000 under %hd is
  // 4464 and -129 under %hhd is 127. Zero matters for the zero precisions, where %.0d prints no
  // digit but %#.0o still prints 0.
  const int values[] = {0, 1, -1, 7, 42, -42, 300, 70000, INT_MAX, INT_MIN, 0x7f, -129};
  for (const char* f : formats) {
    for (int v : values) EXPECT_TRUE(same(f, v));
  }
  // The conversion decides the sign, not the captured tag: 0x80000000u goes in as kArgUint32, and
  // %d must print -2147483648.
  EXPECT_TRUE(same("%u %x %d", 4294967295u, 0x80000000u, 0x80000000u));
  const char* const longFormats[] = {"%ld", "%lld", "%lu", "%llx", "%#lo", "%+ld",      "%jd",
                                     "%zd", "%td",  "%zu", "%ju",  "%tx",  "%20.18lld|"};
  const long long longValues[] = {0, 1, -1, LLONG_MAX, LLONG_MIN, 1234567890123ll};
  for (const char* f : longFormats) {
    for (long long v : longValues) EXPECT_TRUE(same(f, v));
  }
  EXPECT_TRUE(same("%zu %zx %lu", size_t{SIZE_MAX}, size_t{0}, ULONG_MAX));
}

TEST(DetailsFormat, CharactersStringsPointersAndPercent) {
  EXPECT_TRUE(same("%c|%5c|%-5c|%05c|%+c", 'a', 'b', 'c', 'd', 'e'));
  EXPECT_TRUE(same("[%c]", 0));  // a NUL inside the line counts as a character
  EXPECT_TRUE(same("%s|%10s|%-10s|%.2s|%10.3s|%-10.0s|%05s", "abc", "abc", "abc", "abc", "abc",
                   "abc", "abc"));
  EXPECT_TRUE(same("%s|%s", "", "x"));
  const char* const null = nullptr;
  // The precisions 5 and 6 lie on either side of the six characters of "(null)", a common text for
  // a null %s. What the library at hand prints decides, so no text is written out here.
  EXPECT_TRUE(
      same("%s|%10s|%-10s|%.5s|%.6s|%.3s|%8.1s|", null, null, null, null, null, null, null));
  int local = 0;
  void* const pointers[] = {nullptr, &local, reinterpret_cast<void*>(0x1234),
                            reinterpret_cast<void*>(UINTPTR_MAX)};
  for (void* p : pointers) {
    EXPECT_TRUE(
        same("%p|%20p|%-20p|%020p|%.20p|%+p|% p|%020.5p|%.0p|%#p", p, p, p, p, p, p, p, p, p, p));
  }
  EXPECT_TRUE(same("%p %s", static_cast<const void*>("text"), "text"));
  EXPECT_TRUE(same("100%% %%d %5s%%", "x"));
  EXPECT_TRUE(same("no conversion at all"));
  EXPECT_TRUE(same(""));
}

TEST(DetailsFormat, WidthsAndPrecisionsFromArguments) {
  // A star takes its int before the value. A negative width means left justified, so -6 with 42
  // gives the same field as %-*d with 6.
  EXPECT_TRUE(same("%*d|%-*d|%*d|", 6, 42, 6, 42, -6, 42));
  // A negative precision counts as none given: -1 with 7 prints "7" where 4 prints "0007", and -3
  // with "abcdef" prints the whole text.
  EXPECT_TRUE(
      same("%.*d|%.*d|%*.*f|%.*s|%.*s|", 4, 7, -1, 7, 10, 3, 3.14159, 2, "abcdef", -3, "abcdef"));
  EXPECT_TRUE(same("%*s|%-*.*s|", -8, "ab", 8, 1, "xyz"));
  // The longest line there is, one character more and a width of 2^31 (INT_MIN, left
  // justified), where vsnprintf fails: its own run over two billion characters takes seconds,
  // so the lengths it gives are written out here.
  Blob blob;
  blob.add(INT_MAX);
  blob.add(1);
  char out[16];
  int length = 0;
  EXPECT_EQ(formatCapturedDetails(out, sizeof(out), "%*d", blob.data(), blob.size(), &length), 15u);
  EXPECT_EQ(length, INT_MAX);
  EXPECT_STREQ(out, "               ");
  formatCapturedDetails(out, sizeof(out), "%*dx", blob.data(), blob.size(), &length);
  EXPECT_EQ(length, -1);
  Blob widest;
  widest.add(INT_MIN);
  widest.add(1);
  formatCapturedDetails(out, sizeof(out), "%*d", widest.data(), widest.size(), &length);
  EXPECT_EQ(length, -1);
  EXPECT_TRUE(same("%3000d|%.3000d", 5, 6));
}

TEST(DetailsFormat, TextsCutAtTheLineCap) {
  const std::string longText(2000, 'q');
  const std::string second(600, 'r');
  EXPECT_TRUE(same("%s", longText.c_str()));
  EXPECT_TRUE(same("head %s %d %s tail", second.c_str(), 17, second.c_str()));
  EXPECT_TRUE(same("%.1500s|%-1100s|", longText.c_str(), "x"));
}

TEST(DetailsFormat, FloatingConversionsOfInterestingValues) {
  // The halves are exact ties, where %.0f gives 0, 2 and 2 for 0.5, 1.5 and 2.5. Others carry into
  // a new digit, as 999999.5 does when %g prints 1e+06. DBL_TRUE_MIN and DBL_MIN / 2 are
  // subnormal.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -1.5,
                           0.5,
                           1.5,
                           2.5,
                           0.125,
                           0.1,
                           1.0 / 3,
                           2.0 / 3,
                           9.9995,
                           0.95,
                           99.5,
                           999999.5,
                           123456789.0,
                           1e15,
                           1e16,
                           1e22,
                           1e23,
                           1e-5,
                           1e-4,
                           123456.0,
                           1234567.0,
                           M_PI,
                           DBL_MAX,
                           -DBL_MAX,
                           DBL_MIN,
                           DBL_MIN / 2,
                           DBL_TRUE_MIN,
                           DBL_EPSILON,
                           1.0 + DBL_EPSILON,
                           0x1.fffffffffffffp+0,
                           0x1.08p+0,
                           0x1.18p+0,
                           0x1.f8p+0,
                           0x0.8p-1022,
                           0x0.ffp-1022,
                           999999.5,
                           999.5,
                           99.95,
                           9.9999996,
                           0.0000999995,
                           0.00099999996,
                           HUGE_VAL,
                           -HUGE_VAL,
                           NAN,
                           -NAN};
  // 2^-1074, the smallest subnormal, has exactly 1074 decimals, so %.1074f reaches its last digit
  // and %.1200f adds zeros after it.
  const char* const formats[] = {
      "%f",    "%.0f",   "%.1f",   "%.3f",    "%#.0f",  "%+f",     "% f",   "%012.3f", "%-12.2f|",
      "%F",    "%.30f",  "%.400f", "%e",      "%.0e",   "%#.0e",   "%.3e",  "%+E",     "%015e",
      "%.17e", "%.800e", "%g",     "%.0g",    "%#g",    "%#.0g",   "%.3g",  "%#.3g",   "%#.2g",
      "%.10g", "%.17g",  "%G",     "%-10g|",  "%010g",  "%.1100g", "%a",    "%A",      "%.0a",
      "%.1a",  "%.3a",   "%.13a",  "%.20a",   "%#.0a",  "%+a",     "%020a", "%-20a|",  "%lf",
      "%le",   "%lg",    "%la",    "%.1074f", "%.1200f"};
  for (const char* f : formats) {
    for (double v : values) EXPECT_TRUE(same(f, v));
  }
  EXPECT_TRUE(same("%f %f", 1.5f, -0.25f));  // floats arrive promoted
}

TEST(DetailsFormat, FloatingConversionsOfRandomDoubles) {
  std::mt19937_64 random(27);
  const char* const formats[] = {"%.17g", "%.0f", "%.5f", "%.25e", "%g", "%a", "%.2a", "%.60f"};
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = random();
    if (i % 3 == 0) bits &= 0x800fffffffffffffull | (uint64_t{random() % 8} << 52);  // tiny
    // An exponent field of 1000 to 1099, with the bias of 1023, gives magnitudes from 2^-23 up to
    // just under 2^77. The remaining third of the rounds keeps the raw bits, whatever exponent
    // they hold.
    if (i % 3 == 1) bits = (bits & 0x800fffffffffffffull) | (uint64_t{1000 + random() % 100} << 52);
    double v;
    memcpy(&v, &bits, sizeof(v));
    for (const char* f : formats) ASSERT_TRUE(same(f, v));
  }
}

TEST(DetailsFormat, MixedLineAsComponentsWriteThem) {
  EXPECT_TRUE(same("[%s] frame %u of %d: %5.2f ms, buffer %p, flags %#06x, %s", "P2Node", 42u, -3,
                   12.3456, reinterpret_cast<void*>(0xdeadbeef), 0x2a, "ok"));
}

TEST(DetailsFormat, DamagedBlobsAndFormatsStayInsideTheirBytes) {
  Blob blob;
  blob.add(42);
  blob.add("abc");
  char out[64];
  int length = 0;
  // Every cut of a sound blob: the conversions left without an argument print as written.
  for (size_t cut = 0; cut <= blob.size(); ++cut) {
    // 42 fills bytes 0 to 4 and "abc" bytes 5 to 14. Cuts up to 4 leave both conversions as
    // written, 5 to 14 only the second, and 15 none.
    std::vector<uint8_t> bytes(blob.bytes.begin(), blob.bytes.begin() + cut);
    formatCapturedDetails(out, sizeof(out), "%d %s!", bytes.data(), bytes.size(), &length);
    const std::string text = out;
    EXPECT_TRUE(text == "%d %s!" || text == "42 %s!" || text == "42 abc!") << text;
  }
  // Wrong kinds, unknown tags, a string longer than its bytes.
  EXPECT_EQ(formatCapturedDetails(out, sizeof(out), "%f|%s", blob.data(), blob.size()), 5u);
  EXPECT_STREQ(out, "%f|%s");
  // Claims 65535 copied bytes and a full length of 4294967295 with one byte present, so the
  // lengths have to be held against the bytes left before the text is read.
  const uint8_t forged[] = {kArgString, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'a'};
  formatCapturedDetails(out, sizeof(out), "%s", forged, sizeof(forged));
  EXPECT_STREQ(out, "%s");
  EXPECT_FALSE(validateCapturedDetails(forged, sizeof(forged)));
  // Conversions the capture never takes print as text; a format without its NUL is read no
  // further than the longest format.
  formatCapturedDetails(out, sizeof(out), "%n %Lf %1$d %y %", blob.data(), blob.size());
  EXPECT_STREQ(out, "%n %Lf %1$d %y %");
  // With a null buffer and size 0 nothing is stored, but the length is still counted and stops at
  // kDetailsFormatMax, half of what the vector holds.
  std::vector<char> endless(2 * kDetailsFormatMax, 'x');
  EXPECT_EQ(formatCapturedDetails(nullptr, 0, endless.data(), nullptr, 0, &length), 0u);
  EXPECT_EQ(length, static_cast<int>(kDetailsFormatMax));
}

TEST(DetailsFormat, ValidateAcceptsWhatTheCaptureWritesOnly) {
  Blob blob;
  size_t count = 0;
  EXPECT_TRUE(validateCapturedDetails(blob.data(), 0, &count));
  blob.add(1);
  blob.add(2u);
  blob.add(-3ll);
  blob.add(4ull);
  blob.add(5.0);
  blob.add(static_cast<void*>(&count));
  blob.add("six");
  blob.add(static_cast<const char*>(nullptr));
  EXPECT_TRUE(validateCapturedDetails(blob.data(), blob.size(), &count));
  EXPECT_EQ(count, 8u);
  for (size_t cut = 1; cut < blob.size(); ++cut) {
    // Ends of arguments: 5 bytes for each 4-byte value, 9 for each 8-byte one, 10 for "six" and 1
    // for the null string. A cut there is a valid shorter blob, and any other leaves a part of an
    // argument.
    const bool boundary =
        cut == 5 || cut == 10 || cut == 19 || cut == 28 || cut == 37 || cut == 46 || cut == 56;
    EXPECT_EQ(validateCapturedDetails(blob.data(), cut), boundary) << cut;
  }
  std::vector<uint8_t> bad = blob.bytes;
  bad[0] = 0x5a;
  EXPECT_FALSE(validateCapturedDetails(bad.data(), bad.size()));
  Blob many;
  // The <= adds one argument more than kDetailsMaxArgs, each sound in itself, so the count alone
  // is the reason to refuse.
  for (size_t i = 0; i <= kDetailsMaxArgs; ++i) many.add(static_cast<int>(i));
  EXPECT_FALSE(validateCapturedDetails(many.data(), many.size()));
}
