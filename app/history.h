// The undo history of the window: the applied states (operator, values, turns), never their
// pictures, which are computed again from the photo when the window goes back to one.
#pragma once

#include <cstddef>
#include <vector>

// What the window shows: the photo turned by turns quarter turns clockwise, and, when applied,
// the operator's result on the photo as it stood at ranAt quarter turns, turned on from there.
// A result turned after it was computed is not always the result computed on the turned photo
// (eCLAHE's tiles, the order of Reinhard's sums), so going back needs both.
struct AppliedState {
  bool applied = false;
  int mode = 0;
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int ranAt = 0;
  int turns = 0;
};

// True when both show the same operator's result before their turns: going from one to the
// other needs no new run of the operator.
bool sameResult(const AppliedState& a, const AppliedState& b);

class History {
public:
  static constexpr size_t limit = 100;

  // A new photo: its start is the only state.
  void clear(const AppliedState& start);
  // A state after the current one; the states undone before it are dropped, and the oldest
  // when there would be more than the limit. Nothing happens before the first clear.
  void record(const AppliedState& state);
  // The state gone back or forward to, or null when there is none.
  const AppliedState* undo();
  const AppliedState* redo();
  // Null before the first clear.
  const AppliedState* current() const;
  size_t size() const { return states.size(); }

private:
  std::vector<AppliedState> states;
  size_t at = 0;
};
