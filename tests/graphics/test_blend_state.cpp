/*
 * Checks which render states, stage program and draw calls come out of the blend, tint, filter and
 * alpha-test settings. The setters change Settings(), G_D3D_PrepareDrawState turns these and the
 * graphic's format into states, and the tests read the outcome from StateCache(), from Batch() and
 * from the device calls kept in rec. Settings and cached states carry over from one step to the
 * next within a test, so the order of setters, prepare calls and rec.calls.clear() matters. The
 * later tests follow vertices through reserve, commit and flush, and end with subtract emulation
 * and caller-supplied stage sets.
 */
#include "tests/graphics/pure_fixture.h"

#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/device_codes.h"

namespace {

using BlendStateTest = RecordedDevice;

GraphicFormatDesc Desc(int alphaChannel, int alphaTest) {
  GraphicFormatDesc d{};
  d.direct3D = 1;
  d.colorBits = 32;
  d.alphaChannel = static_cast<uint8_t>(alphaChannel);
  d.alphaTest = static_cast<uint8_t>(alphaTest);
  return d;
}

// The table rows as the blend modes define them: {dest, src, kind, op}.
const int kRows[16][4] = {{-1, -1, 0, 1}, {6, 5, 0, 1}, {2, 5, 0, 1}, {1, 10, 0, 1}, {3, 1, 0, 1}, {2, 5, 0, 1},
                          {-1, -1, 0, 1}, {-1, -1, 0, 1}, {2, 1, 0, 1}, {1, 10, 0, 1}, {6, 5, 2, 1}, {3, 1, 1, 1},
                          {6, 5, 3, 1}, {2, 5, 3, 1}, {1, 2, 0, 1}, {2, 5, 0, 3}};

// Runs 16 modes x 3 formats x 2 filters x 2 tints = 192 combinations and works out the expected
// states beside the engine's own choice. States are not reset between combinations, so a state
// left over from the one before shows up as a mismatch.
TEST_F(BlendStateTest, ProgramIndexForEveryModeFormatAndFlags) {
  int texture = 0;
  struct Format {
    int alpha, test;
  } formats[] = {{0, 0}, {1, 0}, {0, 1}};
  for (int mode = 0; mode < 16; ++mode)
    for (const Format& f : formats)
      for (int filter = 0; filter < 2; ++filter)
        for (int tinted = 0; tinted < 2; ++tinted) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << " alpha " << f.alpha << " test " << f.test
                                          << " filter " << filter << " tint " << tinted);
          SetBlendingMode(mode, 128);
          SetDrawFilterMode(filter);
          // Lowering green alone must already count as a tint; with red and blue at 255, a check
          // of a single other channel would miss it.
          SetDrawTint(255, tinted ? 100 : 255, 255);
          GraphicFormatDesc desc = Desc(f.alpha, f.test);
          rec.calls.clear();
          G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent);

          int e = 0, d = 0;
          // e stands for blending by the texture's alpha, d for alpha testing. A format with
          // either flag blends when the mode is other than 0 and 8 or the filter is 1; otherwise
          // its own flags decide. A test-only format in mode 0 thus gives d = 1 with filter 0, but
          // e = 1 with filter 1.
          if (f.alpha || f.test) {
            if ((mode != 0 && mode != 8) || filter == 1)
              e = 1;
            else
              e = f.alpha, d = f.test;
          }
          int s = e ? 1 : d ? 2 : 0;  // z buffer off in 2D
          int am = mode != 0, cm = tinted;
          // The index packs the choices like digits. Mode 10 with an alpha format and no tint
          // gives 1 + 3 + 0 + 24 * 2 = 52; mode 0 with an alpha-test format, filter 0 and a tint
          // gives 2 + 0 + 6 + 0 = 8.
          int expected = s + 3 * am + 6 * cm + 24 * kRows[mode][2];
          EXPECT_EQ(StateCache().appliedProgram, expected);
          const AppliedStageSet& a = StateCache().applied;
          bool blending = mode != 0 && mode != 6;
          EXPECT_EQ(a.alphaBlendEnable, (e || blending) ? 1 : 0);
          // A -1 in the row means the mode names no factors of its own. Mode 3 is left out when
          // the device can subtract in reverse, because it then uses other factors than the row.
          if (kRows[mode][0] != -1 && !(mode == 3 && D3DLayer().reverseSubtractCap)) {
            EXPECT_EQ(a.destBlend, kRows[mode][0]);
            EXPECT_EQ(a.srcBlend, kRows[mode][1]);
          }
          if (e && !blending) {
            EXPECT_EQ(a.srcBlend, dc::kBlendSrcAlpha);
            EXPECT_EQ(a.destBlend, dc::kBlendInvSrcAlpha);
          }
          if (d) {
            EXPECT_EQ(a.alphaTestEnable, 1);
            EXPECT_EQ(a.alphaRef, 16);
            EXPECT_EQ(a.alphaFunc, static_cast<int>(dc::kCmpGreater));
          } else {
            EXPECT_EQ(a.alphaTestEnable, 0);
          }
          EXPECT_EQ(Batch().subFormat, 1);
          EXPECT_EQ(a.blendOp, kRows[mode][3]);
        }
}

// Program indices add up from parts: 1 or 2 for the alpha use, 3 for a mode other than 0, 6 for a
// tint, 12 for a blend texture and 24 times the row's kind. So 10 is 1 + 3 + 6, 13 is 1 + 12 and
// 84 is 72 + 12.
TEST_F(BlendStateTest, StageProgramContents) {
  const StageProgram& p0 = BuiltinStageProgram(0);
  EXPECT_EQ(p0.stageCount, 1);
  EXPECT_EQ(p0.stages[0].alphaOp, dc::kTopSelectArg2);
  EXPECT_EQ(p0.stages[0].alphaArg2, dc::kTaDiffuse);
  EXPECT_EQ(p0.stages[0].colorOp, dc::kTopSelectArg1);
  EXPECT_EQ(p0.stages[0].colorArg1, dc::kTaTexture);
  EXPECT_EQ(p0.stages[1].alphaOp, dc::kTopDisable);
  const StageProgram& p10 = BuiltinStageProgram(10);
  EXPECT_EQ(p10.stageCount, 1);
  EXPECT_EQ(p10.stages[0].alphaOp, dc::kTopModulate);
  EXPECT_EQ(p10.stages[0].colorOp, dc::kTopModulate);
  EXPECT_EQ(BuiltinStageProgram(13).stageCount, 3);
  EXPECT_EQ(BuiltinStageProgram(13 + 3).stageCount, 4);
  EXPECT_EQ(BuiltinStageProgram(24).stageCount, 2);
  EXPECT_EQ(BuiltinStageProgram(24).stages[1].colorOp, dc::kTopBlendCurrentAlpha);
  EXPECT_EQ(BuiltinStageProgram(48).stages[0].colorArg1, dc::kTaTexture | dc::kTaComplement);
  EXPECT_EQ(BuiltinStageProgram(72).stages[0].colorOp, dc::kTopModulate4x);
  EXPECT_EQ(BuiltinStageProgram(84).stages[1].colorOp, dc::kTopModulate4x);
}

TEST_F(BlendStateTest, UntexturedSubtractWithAndWithoutReverseSubtract) {
  for (int cap = 0; cap < 2; ++cap) {
    SCOPED_TRACE(cap);
    D3DLayer().reverseSubtractCap = cap;
    // Mode 0 is applied before each mode 3 so that the second pass is a real change of state; the
    // cached states might otherwise still be those made for the other capability value.
    SetBlendingMode(0, 0);
    G_D3D_PrepareDrawState(nullptr, nullptr, 0);
    SetBlendingMode(3, 255);
    rec.calls.clear();
    G_D3D_PrepareDrawState(nullptr, nullptr, 0);
    const AppliedStageSet& a = StateCache().applied;
    EXPECT_EQ(Batch().subFormat, 0);
    EXPECT_EQ(StateCache().appliedProgram, -1);
    EXPECT_EQ(a.stages[0].colorOp, dc::kTopSelectArg1);
    EXPECT_EQ(a.stages[0].colorArg1, dc::kTaDiffuse);
    if (cap) {
      EXPECT_EQ(a.blendOp, dc::kBlendOpRevSubtract);
      EXPECT_EQ(a.destBlend, dc::kBlendOne);
      EXPECT_EQ(a.srcBlend, dc::kBlendSrcAlpha);
    } else {
      // Without the capability the result is source * (1 - destination) + 0. A source of 200 over
      // 40 gives 200 * 215 / 255 = 168, while true subtraction at full alpha would give 0.
      EXPECT_EQ(a.blendOp, dc::kBlendOpAdd);
      EXPECT_EQ(a.srcBlend, dc::kBlendInvDestColor);
      EXPECT_EQ(a.destBlend, dc::kBlendZero);
    }
  }
}

TEST_F(BlendStateTest, ModesOutsideTheTableReadAsModeZero) {
  int texture = 0;
  GraphicFormatDesc desc = Desc(0, 0);
  // Mode 1 is applied first so that blending is on and the out-of-table mode has something to
  // switch off.
  SetBlendingMode(1, 200);
  G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent);
  for (int mode : {16, -1, 1000}) {
    SetBlendingMode(mode, 200);
    EXPECT_EQ(Settings().blendMode, mode);  // stored as set
    G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent);
    EXPECT_EQ(StateCache().applied.alphaBlendEnable, 0);
    // Program 0 also shows that the raw mode number is not used here: a mode other than 0 would
    // add 3 to the index.
    EXPECT_EQ(StateCache().appliedProgram, 0);
  }
}

TEST_F(BlendStateTest, AlphaTestOverrideAndTextureOnlyChange) {
  int t1 = 0, t2 = 0;
  GraphicFormatDesc desc = Desc(0, 0);
  // A reference of 300 is clamped to 255 when stored. The format has neither alpha flag, so the
  // test enabled below comes from this override alone.
  SetAlphaTestMode(6, 300);
  EXPECT_EQ(Settings().alphaTestRef, 255);
  G_D3D_PrepareDrawState(&desc, &t1, kDrawTransparent);
  EXPECT_EQ(StateCache().applied.alphaTestEnable, 1);
  EXPECT_EQ(StateCache().applied.alphaFunc, 6);
  EXPECT_EQ(StateCache().applied.alphaRef, 255);

  // Only the texture changes: one SetTexture, no render states.
  rec.calls.clear();
  G_D3D_PrepareDrawState(&desc, &t2, kDrawTransparent);
  EXPECT_EQ(rec.Count("tex"), 1);
  EXPECT_EQ(rec.Count("rs"), 0);
  EXPECT_EQ(rec.Count("tss"), 0);
}

TEST_F(BlendStateTest, BlendTextureBorderRules) {
  int drawn = 0, blend = 0;
  GraphicFormatDesc desc = Desc(0, 0);
  // Range <= 1: alpha test GREATEREQUAL at the border parameter, blending off.
  G_D3D_SetBlendTexture(&blend, 100, 1);
  G_D3D_PrepareDrawState(&desc, &drawn, kDrawTransparent);
  const AppliedStageSet& a = StateCache().applied;
  EXPECT_EQ(Batch().subFormat, 2);
  EXPECT_EQ(StateCache().appliedProgram, 12);
  EXPECT_EQ(a.alphaTestEnable, 1);
  EXPECT_EQ(a.alphaFunc, static_cast<int>(dc::kCmpGreaterEqual));
  EXPECT_EQ(a.alphaRef, 100);
  EXPECT_EQ(a.alphaBlendEnable, 0);
  EXPECT_EQ(a.textureFactor, 0x00FFFFFFu);
  EXPECT_EQ(a.stages[0].texture, &blend);
  EXPECT_EQ(a.stages[1].texture, &drawn);

  // Range 64: k 1280, T 1024; P 128: O = 1280 - 128*1280/255 = 638 < 1024 -> SUBTRACT,
  // alpha = 255 - 638*255/1024 = 97.
  G_D3D_SetBlendTexture(&blend, 128, 64);
  G_D3D_PrepareDrawState(&desc, &drawn, kDrawTransparent);
  EXPECT_EQ(a.alphaBlendEnable, 1);
  EXPECT_EQ(a.textureFactor, (97u << 24) + 0xFFFFFFu);
  EXPECT_EQ(a.stages[0].alphaOp, dc::kTopSubtract);
  // Stage 1 scales by T / 256: 1024 gives the times-four operation, while 256 in the next case
  // gives plain modulation.
  EXPECT_EQ(a.stages[1].alphaOp, dc::kTopModulate4x);
  // Range 200: k 512, T 256; P 10: O = 512 - 20 = 492 >= 256 -> ADD, alpha = 236*255/256 = 235.
  G_D3D_SetBlendTexture(&blend, 10, 200);
  G_D3D_PrepareDrawState(&desc, &drawn, kDrawTransparent);
  EXPECT_EQ(a.textureFactor, (235u << 24) + 0xFFFFFFu);
  EXPECT_EQ(a.stages[0].alphaOp, dc::kTopAdd);
  EXPECT_EQ(a.stages[1].alphaOp, dc::kTopModulate);

  // Border parameter 255 draws nothing.
  G_D3D_SetBlendTexture(&blend, 255, 200);
  G_D3D_PrepareDrawState(&desc, &drawn, kDrawTransparent);
  rec.calls.clear();
  QueueQuad(&drawn, &desc);
  FlushDrawBatch();
  EXPECT_EQ(rec.Count("draw"), 0);
}

TEST_F(BlendStateTest, WhiteGraphicIsAskedForAgainWhenItCouldNotBeMade) {
  // Modes 12 and 13 without a texture draw through the white graphic. Without graphic
  // storage it cannot be made; none is kept and it is asked for again.
  SetBlendingMode(12, 100);
  G_D3D_PrepareDrawState(nullptr, nullptr, 0);
  EXPECT_EQ(WhiteStageGraphic(), 0);
  EXPECT_EQ(StateCache().applied.stages[0].colorOp, dc::kTopModulate4x);
  SetBlendingMode(13, 100);
  G_D3D_PrepareDrawState(nullptr, nullptr, 0);
  EXPECT_EQ(WhiteStageGraphic(), 0);
}

// ---- vertex batch ----

TEST_F(BlendStateTest, FourHundredQuadsMakeTwoDrawCalls) {
  int texture = 0;
  GraphicFormatDesc desc = Desc(0, 0);
  // A quad takes 6 vertices, so 400 make 2400. The first draw holds 389 quads, 2334 vertices or
  // 778 triangles; the 390th forces the flush, and the 11 left over give 66 vertices or 22
  // triangles.
  for (int i = 0; i < 400; ++i) QueueQuad(&texture, &desc);
  FlushDrawBatch();
  auto draws = rec.Draws();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].a, 4u);
  EXPECT_EQ(draws[0].b, 778u);  // 2334 vertices
  EXPECT_EQ(draws[0].c, 28u);
  EXPECT_EQ(draws[1].b, 22u);  // 66 vertices
}

TEST_F(BlendStateTest, BatchFlushRules) {
  int texture = 0;
  GraphicFormatDesc desc = Desc(0, 0);
  QueueQuad(&texture, &desc);
  // A state change flushes first.
  SetBlendingMode(2, 255);
  // The pending quad was queued under the old mode, so it has to be drawn before the new blend
  // states reach the device.
  QueueQuad(&texture, &desc);
  auto draws = rec.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].b, 2u);
  // A line list after triangles flushes the triangles.
  G_D3D_ReserveBatchVertices(2, 2);
  EXPECT_EQ(rec.Draws().size(), 2u);
  G_D3D_CommitBatchVertices(2);
  FlushDrawBatch();
  EXPECT_EQ(rec.Draws().size(), 3u);
  // An empty flush makes no call.
  rec.calls.clear();
  FlushDrawBatch();
  EXPECT_TRUE(rec.calls.empty());
  // The quit flag drops pending vertices.
  QueueQuad(&texture, &desc);
  rec.calls.clear();
  SystemState().quit = 1;
  EXPECT_EQ(0, FlushDrawBatch());
  // The flag is put back before the checks, because SystemState() is shared and would stop later
  // flushes from drawing.
  SystemState().quit = 0;
  EXPECT_EQ(rec.Count("draw"), 0);
  EXPECT_EQ(Batch().vertexCount, 0);
}

TEST_F(BlendStateTest, ReservationAtTheMaximumIsRefused) {
  int texture = 0;
  GraphicFormatDesc desc = Desc(0, 0);
  G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent);
  G_D3D_ReserveBatchVertices(BatchMaxVertices(1), 4);
  EXPECT_EQ(Batch().writePointer, nullptr);
  // A commit after a refused reservation must add nothing; counting these vertices would draw
  // memory nobody wrote.
  G_D3D_CommitBatchVertices(BatchMaxVertices(1));
  EXPECT_EQ(Batch().vertexCount, 0);
  G_D3D_ReserveBatchVertices(6, 4);
  EXPECT_NE(Batch().writePointer, nullptr);
}

TEST_F(BlendStateTest, SubtractEmulationBracketsTheDraw) {
  // Without reverse subtraction, mode 3 is drawn as: invert the destination, add the
  // source, invert again. Begin leaves mode 5 (additive), End mode 3, both with the
  // caller's parameter and tint restored.
  D3DLayer().reverseSubtractCap = 0;
  SetBlendingMode(3, 77);
  SetDrawTint(10, 20, 30);
  RECT r{0, 0, 8, 8};
  BeginSubtractEmulation(&r);
  EXPECT_EQ(Settings().blendMode, 5);
  EXPECT_EQ(Settings().blendParam, 77);
  EXPECT_EQ(Settings().tintRed, 10);
  EXPECT_EQ(Settings().tintBlue, 30);
  // The second inversion turns the sum back: destination 120 and source 50 give 135, then 185,
  // then 70. Where nothing was drawn the two inversions cancel, so both calls need the same
  // rectangle.
  EndSubtractEmulation(&r);
  EXPECT_EQ(Settings().blendMode, 3);
  EXPECT_EQ(Settings().blendParam, 77);
  EXPECT_EQ(Settings().tintGreen, 20);
}

}  // namespace

namespace {

// A caller's stage set uses as many stages as it names, up to all eight: each stage gets
// its texture and its own operations, and no stage after the last is disabled over them.
TEST_F(BlendStateTest, CustomStageSetKeepsEveryStage) {
  // Device textures given as values (the set's texture field is 32 bits wide).
  auto texture = [](int i) { return reinterpret_cast<DeviceTexture>(static_cast<intptr_t>(0x1000 + 0x10 * i)); };
  // With 3 and 7 a disabled stage must follow the last one; with 8 there is no stage left to
  // disable, so that branch below never runs.
  for (int count : {3, 7, 8}) {
    SCOPED_TRACE(count);
    CustomStageSet set{};
    set.alphaBlendEnable = 1;
    set.srcBlend = 5, set.destBlend = 6, set.blendOp = 1;
    set.stageCount = count;
    for (int i = 0; i < 8; ++i) {
      CustomStageEntry& e = set.stages[i];
      e.texture = 0x1000 + 0x10 * i;
      e.texCoordIndex = i & 1;
      e.alphaArg1 = static_cast<int16_t>(dc::kTaTexture), e.alphaArg2 = static_cast<int16_t>(dc::kTaCurrent);
      e.alphaOp = static_cast<int16_t>(dc::kTopModulate);
      e.colorArg1 = static_cast<int16_t>(dc::kTaTexture), e.colorArg2 = static_cast<int16_t>(dc::kTaCurrent);
      e.colorOp = static_cast<int16_t>(i == 0 ? dc::kTopSelectArg1 : dc::kTopAdd);
    }
    StateCache().force = 1;  // every state written, so the record shows each stage
    rec.calls.clear();
    ASSERT_EQ(0, G_D3D_ApplyRenderStateSet(&set, 0, 0));
    StateCache().force = 0;
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const AppliedStage& st = StateCache().applied.stages[i];
      if (i < count) {
        EXPECT_EQ(st.texture, texture(i));
        EXPECT_EQ(rec.LastTss(static_cast<uint32_t>(i), dc::kTssColorOp), static_cast<uint32_t>(set.stages[i].colorOp));
        EXPECT_EQ(rec.LastTss(static_cast<uint32_t>(i), dc::kTssAlphaOp), static_cast<uint32_t>(dc::kTopModulate));
      } else if (i == count) {
        // The first stage past the set is written disabled.
        EXPECT_EQ(rec.LastTss(static_cast<uint32_t>(i), dc::kTssColorOp), static_cast<uint32_t>(dc::kTopDisable));
        EXPECT_EQ(rec.LastTss(static_cast<uint32_t>(i), dc::kTssAlphaOp), static_cast<uint32_t>(dc::kTopDisable));
      } else {
        // 0xDEAD comes back when the record holds no write for the stage. Direct3D stops at the
        // first disabled stage, so those behind it need no state.
        EXPECT_EQ(rec.LastTss(static_cast<uint32_t>(i), dc::kTssColorOp, 0xDEAD), 0xDEADu);
      }
    }
  }
}

}  // namespace
