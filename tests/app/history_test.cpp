// Unit tests of the window's undo history: scripts of applies, turns, undos, redos and new
// photos against where the history stands after them, and which states share a result.
#include "app/history.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// A script's steps: 'a' applies the next value (1, 2, 3, ...) at the current turns, 't'
// turns the current state a quarter clockwise, 'u' undoes, 'r' redoes, 'c' loads a photo.
// The start of a photo shows no result and carries value 0.
struct Script {
  const char* name;
  std::string steps;
  float value;  // of the current state
  int turns;
  size_t size;
  int undos;  // undos that still move back from there
  int redos;
};

AppliedState appliedAt(float value, int turns) {
  AppliedState state;
  state.applied = true;
  state.mode = 1;
  state.values[0] = value;
  state.ranAt = turns;
  state.turns = turns;
  return state;
}

History run(const std::string& steps) {
  History history;
  history.clear(AppliedState());
  float next = 1.0f;
  for (char step : steps) {
    if (step == 'a') {
      history.record(appliedAt(next++, history.current()->turns));
    } else if (step == 't') {
      AppliedState turned = *history.current();
      turned.turns = (turned.turns + 1) & 3;
      history.record(turned);
    } else if (step == 'u') {
      history.undo();
    } else if (step == 'r') {
      history.redo();
    } else if (step == 'c') {
      history.clear(AppliedState());
    }
  }
  return history;
}

int movesLeft(History history, const AppliedState* (History::*move)()) {
  int moves = 0;
  while ((history.*move)()) ++moves;
  return moves;
}

const Script scripts[] = {
    {"start only", "", 0, 0, 1, 0, 0},
    {"applies", "aaa", 3, 0, 4, 3, 0},
    {"undos", "aaauu", 1, 0, 4, 1, 2},
    {"undo at the start stays", "uuu", 0, 0, 1, 0, 0},
    {"undo to the start", "aauuu", 0, 0, 3, 0, 2},
    {"redo", "aaauur", 2, 0, 4, 2, 1},
    {"redo at the end stays", "aaauurrrr", 3, 0, 4, 3, 0},
    {"apply after undo drops the redo tail", "aaauua", 4, 0, 3, 2, 0},
    {"turn after undo drops the redo tail", "aaauut", 1, 1, 3, 2, 0},
    {"a turn is a state", "aat", 2, 1, 4, 3, 0},
    {"undo of a turn turns back", "aatu", 2, 0, 4, 2, 1},
    {"turns of the photo alone", "ttu", 0, 1, 3, 1, 1},
    {"redo of a turn", "aatur", 2, 1, 4, 3, 0},
    {"apply after a turn runs at the turn", "atau", 1, 1, 4, 2, 1},
    {"a new photo clears", "aatac", 0, 0, 1, 0, 0},
    {"a new photo after undos clears the redo tail", "aauuc", 0, 0, 1, 0, 0},
    {"after a new photo", "aacau", 0, 0, 2, 0, 1},
    {"bounded", std::string(150, 'a'), 150, 0, History::limit, 99, 0},
    {"the oldest go", std::string(150, 'a') + std::string(120, 'u'), 51, 0, History::limit, 0, 99},
    {"bounded turns", std::string(101, 't'), 0, 1, History::limit, 99, 0},
    {"bounded after undos", std::string(99, 'a') + "uu" + std::string(5, 'a'), 104, 0,
     History::limit, 99, 0},
};

class HistoryScript : public ::testing::TestWithParam<Script> {};

TEST_P(HistoryScript, EndsWhereItsStepsLead) {
  const Script& s = GetParam();
  const History history = run(s.steps);
  ASSERT_NE(history.current(), nullptr);
  EXPECT_EQ(history.current()->values[0], s.value);
  EXPECT_EQ(history.current()->applied, s.value != 0);
  EXPECT_EQ(history.current()->turns, s.turns);
  EXPECT_EQ(history.size(), s.size);
  EXPECT_EQ(movesLeft(history, &History::undo), s.undos);
  EXPECT_EQ(movesLeft(history, &History::redo), s.redos);
}

INSTANTIATE_TEST_SUITE_P(Scripts, HistoryScript, ::testing::ValuesIn(scripts),
                         [](const ::testing::TestParamInfo<Script>& script) {
                           std::string name;
                           for (char c : std::string(script.param.name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(History, NothingIsKeptBeforeAPhoto) {
  History history;
  history.record(appliedAt(1, 0));
  EXPECT_EQ(history.current(), nullptr);
  EXPECT_EQ(history.size(), 0u);
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_EQ(history.redo(), nullptr);
}

TEST(History, UndoAndRedoGiveTheStatesRecorded) {
  History history;
  history.clear(AppliedState());
  AppliedState state = appliedAt(2.5f, 3);
  state.mode = 2;
  state.values[1] = -1.0f;
  state.values[2] = 1e30f;
  state.ranAt = 1;
  history.record(state);
  history.record(appliedAt(7, 3));
  const AppliedState* back = history.undo();
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->applied);
  EXPECT_EQ(back->mode, 2);
  EXPECT_EQ(back->values[0], 2.5f);
  EXPECT_EQ(back->values[1], -1.0f);
  EXPECT_EQ(back->values[2], 1e30f);
  EXPECT_EQ(back->values[3], 0.0f);
  EXPECT_EQ(back->ranAt, 1);
  EXPECT_EQ(back->turns, 3);
  EXPECT_FALSE(history.undo()->applied);
  EXPECT_EQ(history.redo()->mode, 2);
}

TEST(History, StatesShareAResultWhenOnlyTheirTurnsDiffer) {
  const AppliedState base = appliedAt(1.5f, 0);
  auto changed = [&](void (*change)(AppliedState&)) {
    AppliedState state = base;
    change(state);
    return state;
  };
  const struct {
    const char* name;
    AppliedState a, b;
    bool same;
  } cases[] = {
      {"equal", base, base, true},
      {"turned", base, changed([](AppliedState& s) { s.turns = 2; }), true},
      {"ran at another turn", base, changed([](AppliedState& s) { s.ranAt = 1; }), false},
      {"another operator", base, changed([](AppliedState& s) { s.mode = 0; }), false},
      {"another value", base, changed([](AppliedState& s) { s.values[3] = 0.5f; }), false},
      {"the photo alone", base, AppliedState(), false},
      {"the photo at two turns", AppliedState(), changed([](AppliedState& s) {
         s.applied = false;
         s.turns = 3;
       }),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameResult(c.a, c.b), c.same) << c.name;
    EXPECT_EQ(sameResult(c.b, c.a), c.same) << c.name;
  }
}

}  // namespace
