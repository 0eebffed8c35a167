// The four-pixel (SSE2) forms of the blend rules against the one-pixel rules, lane by
// lane, over edge and random pixels, parameters and tints; and the high-product form of
// the multiplication table checked over its whole input range.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/softrender/blend_rules.h"
#include "engine/softrender/blend_rules_sse2.h"
#include "engine/softrender/blit_pixel.h"
#include "engine/softrender/soft_tables.h"

namespace {

namespace x = softrender::sse2;
using softrender::Fmt32;

// Compares each vector blend operation with its scalar rule by running both on the same pixels and
// checking the four lanes one at a time. MakeRuleCtx builds the scalar context from a parameter
// and a tint, and MakeCtx4 derives the vector context from it, so both sides work from the same
// settings. AllCases pairs the two forms in a list that one test walks; the other test checks the
// multiplication alone. Each test calls BuildMemImgLookupTables before it touches the tables, and
// param must stay within 0 to 255.
softrender::RuleCtx MakeRuleCtx(uint32_t param, uint32_t tint) {
  softrender::RuleCtx c{};
  c.tintRow[0] = MemImgMulTable[tint & 255];
  c.tintRow[1] = MemImgMulTable[(tint >> 8) & 255];
  c.tintRow[2] = MemImgMulTable[(tint >> 16) & 255];
  c.paramRow = MemImgMulTable[param];
  c.delta = MemImgDeltaRow(int(param));
  c.param = param;
  return c;
}

// Reads pixel i, from 0 to 3, where 0 is the lowest 32 bits. The array is aligned because
// _mm_store_si128 faults on an address that is not a multiple of 16.
uint32_t Lane(x::V v, int i) {
  alignas(16) uint32_t out[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), v);
  return out[i];
}

// Covers all 256 * 256 products, four bytes at a time: v = 252 is the last group and holds 252 to
// 255.
TEST(Sse2Rules, FixedFactorProductEqualsTheTableForEveryFactorAndByte) {
  BuildMemImgLookupTables();
  int wrong = 0;
  for (uint32_t f = 0; f < 256; ++f) {
    const x::V m = x::ChannelLanes(x::MulFactor(f), x::MulFactor(f), x::MulFactor(f));
    const x::V id = x::ChannelLanes(x::MulIdentity(f), x::MulIdentity(f), x::MulIdentity(f));
    for (uint32_t v = 0; v < 256; v += 4) {
      // Four pixels with the bytes v .. v + 3 in blue, green and red, 0xFF in byte 3.
      auto grey = [](uint32_t b) { return int32_t(0xFF000000u | b * 0x010101u); };
      // _mm_set_epi32 takes the highest lane first, so grey(v) comes last to land in lane 0. For b
      // = 0x12, grey gives 0xFF121212.
      const x::V p = _mm_set_epi32(grey(v + 3), grey(v + 2), grey(v + 1), grey(v));
      const x::V r = x::MulPixels(p, m, id);
      for (int i = 0; i < 4; ++i) {
        const uint32_t want = uint32_t(MemImgMulTable[f][v + uint32_t(i)]) * 0x010101u;  // byte 3 becomes 0
        // The counter rises only on a mismatch, and only the first five are printed, so a broken
        // factor does not flood the log.
        if (Lane(r, i) != want && ++wrong <= 5)
          ADD_FAILURE() << "factor " << f << " byte " << v + uint32_t(i) << ": " << std::hex << Lane(r, i);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A pixel with edge values turning up often: channels and alpha at 0, 1, 254, 255.
uint32_t EdgyPixel(std::mt19937& rng) {
  uint32_t p = 0;
  for (int b = 0; b < 4; ++b) {
    uint32_t v = rng() & 255;
    // Three of the six outcomes keep the random byte; the others force 0, 255, or one of the
    // near-edge values 1 and 254. Uniform bytes alone would seldom hit these.
    switch (rng() % 6) {
      case 0: v = 0; break;
      case 1: v = 255; break;
      case 2: v = (rng() & 1) ? 1 : 254; break;
      default: break;
    }
    p |= v << (8 * b);
  }
  return p;
}

// One operation in both forms, which must agree for every context, destination and source pixel
// they are given.
struct OpCase {
  const char* name;
  x::V (*four)(const x::Ctx4&, x::V, x::V);  // a plain pointer: a vector type is no template argument
  // A std::function, since some of these lambdas capture a value, such as keyed, and so cannot
  // become a plain pointer.
  std::function<uint32_t(const softrender::RuleCtx&, uint32_t, uint32_t)> one;
  bool tinted;  // the tinted form: run with every tint; the others with white only
};

// Scalar counterpart of AlphaCopy4. When keyed, source alpha 0 leaves the destination as it is and
// 255 takes the rule's plain copy; other alphas go to the form that receives the alpha. Unkeyed
// pixels use that last form for every alpha, 0 and 255 included.
template <bool Tint>
uint32_t AlphaCopyOne(const softrender::RuleCtx& c, uint32_t d, uint32_t s, bool keyed) {
  const uint32_t a = s >> 24;
  if (keyed && a == 0) return d;
  if (keyed && a == 255) return softrender::CopyRule::Pixel<Fmt32, false, false, Tint>(c, d, s, 0, 0);
  return softrender::CopyRule::Pixel<Fmt32, false, true, Tint>(c, d, s, 0, a);
}

template <bool Tint>
void AddRuleCases(std::vector<OpCase>* cases) {
  using softrender::AddRule;
  using softrender::AlphaRule;
  using softrender::CopyRule;
  using softrender::MulRule;
  using softrender::SubRule;
  // The argument only carries a type: decltype(r) picks the rule, and the returned lambda captures
  // nothing.
  auto rule = [](auto r) {
    return [](const softrender::RuleCtx& c, uint32_t d, uint32_t s) {
      return decltype(r)::template Pixel<Fmt32, false, false, Tint>(c, d, s, 0, 0);
    };
  };
  // The inner lambda must stay free of captures, or it would no longer convert to the plain
  // pointer in OpCase::four.
  auto four = [](auto op) { return [](const x::Ctx4& c, x::V d, x::V s) { return decltype(op)::Apply(c, d, s); }; };
  cases->push_back({"copy", four(x::Copy4<Tint>{}), rule(CopyRule{}), Tint});
  cases->push_back({"alpha", four(x::Toward4<Tint>{}), rule(AlphaRule{}), Tint});
  cases->push_back({"add", four(x::Amount4<false, Tint>{}), rule(AddRule{}), Tint});
  cases->push_back({"subtract", four(x::Amount4<true, Tint>{}), rule(SubRule{}), Tint});
  cases->push_back({"multiply", four(x::Mul4<Tint>{}), rule(MulRule{}), Tint});
  auto alphaCopy = [](bool keyed) {
    return [keyed](const softrender::RuleCtx& c, uint32_t d, uint32_t s) { return AlphaCopyOne<Tint>(c, d, s, keyed); };
  };
  cases->push_back({"alpha source keyed", four(x::AlphaCopy4<Tint, true>{}), alphaCopy(true), Tint});
  cases->push_back({"alpha source", four(x::AlphaCopy4<Tint, false>{}), alphaCopy(false), Tint});
}

// Gives 17 cases: seven rules, each untinted and tinted, and three shortcuts for fixed parameters.
std::vector<OpCase> AllCases() {
  std::vector<OpCase> cases;
  AddRuleCases<false>(&cases);
  AddRuleCases<true>(&cases);
  // Shortcuts are untinted, and their scalar side ignores the context, so their expected result is
  // the same for every parameter the test loops over. The name is filled in afterwards.
  auto shortcut = [](auto op, auto one) {
    return OpCase{"", [](const x::Ctx4& c, x::V d, x::V s) { return decltype(op)::Apply(c, d, s); },
                  [one](const softrender::RuleCtx& c, uint32_t d, uint32_t s) { return one(c, d, s); }, false};
  };
  using softblit::Op;
  OpCase half = shortcut(x::Half4{}, [](const softrender::RuleCtx&, uint32_t d, uint32_t s) {
    return softblit::ShortcutPixel<32, Op::Half>(softblit::PixelCtx{}, d, s);
  });
  half.name = "mean (P 128)";
  OpCase add = shortcut(x::Add255x4{}, [](const softrender::RuleCtx&, uint32_t d, uint32_t s) {
    return softblit::ShortcutPixel<32, Op::Add255>(softblit::PixelCtx{}, d, s);
  });
  add.name = "add (P 255)";
  OpCase sub = shortcut(x::Sub255x4{}, [](const softrender::RuleCtx&, uint32_t d, uint32_t s) {
    return softblit::ShortcutPixel<32, Op::Sub255>(softblit::PixelCtx{}, d, s);
  });
  sub.name = "subtract (P 255)";
  cases.push_back(half);
  cases.push_back(add);
  cases.push_back(sub);
  return cases;
}

TEST(Sse2Rules, FourPixelOpsEqualTheOnePixelRules) {
  BuildMemImgLookupTables();
  const uint32_t params[] = {0, 1, 2, 127, 128, 129, 200, 254, 255};
  const uint32_t tints[] = {0xFFFFFF, 0xFEFFFF, 0xFFFFFE, 0x80C0FF, 0x000000, 0x01FE7F};
  std::mt19937 rng(1213);
  int wrong = 0;
  for (const OpCase& op : AllCases()) {
    for (uint32_t p : params)
      for (uint32_t tint : tints) {
        // Untinted forms do not apply the tint, so they run with white only.
        if (!op.tinted && tint != 0xFFFFFF) continue;
        const softrender::RuleCtx c = MakeRuleCtx(p, tint);
        const x::Ctx4 c4 = x::MakeCtx4(c, 0);
        for (int n = 0; n < 200; ++n) {
          uint32_t d[4], s[4];
          // The fixed seed makes each run draw the same pixels, so a reported mismatch can be
          // reproduced.
          for (int i = 0; i < 4; ++i) d[i] = EdgyPixel(rng), s[i] = EdgyPixel(rng);
          const x::V r = op.four(c4, _mm_set_epi32(int32_t(d[3]), int32_t(d[2]), int32_t(d[1]), int32_t(d[0])),
                                 _mm_set_epi32(int32_t(s[3]), int32_t(s[2]), int32_t(s[1]), int32_t(s[0])));
          // Lane i has to match the scalar result for d[i] and s[i], which is why the arguments
          // above are listed from 3 down to 0.
          for (int i = 0; i < 4; ++i) {
            const uint32_t want = op.one(c, d[i], s[i]);
            if (Lane(r, i) != want && ++wrong <= 8)
              ADD_FAILURE() << op.name << (op.tinted ? " tinted" : "") << " P " << p << " tint " << std::hex << tint
                            << " d " << d[i] << " s " << s[i] << ": " << Lane(r, i) << " want " << want;
          }
        }
      }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
