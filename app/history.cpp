// The undo history: a bounded list of applied states and the place in it, where undo moves
// back, redo forward, and a new state cuts off what was undone.
#include "app/history.h"

#include <algorithm>

bool sameResult(const AppliedState& a, const AppliedState& b) {
  if (a.applied != b.applied) return false;
  if (!a.applied) return true;
  return a.mode == b.mode && a.ranAt == b.ranAt && std::equal(a.values, a.values + 4, b.values);
}

void History::clear(const AppliedState& start) {
  states.assign(1, start);
  at = 0;
}

void History::record(const AppliedState& state) {
  if (states.empty()) return;
  states.resize(at + 1);
  states.push_back(state);
  if (states.size() > limit) states.erase(states.begin());
  at = states.size() - 1;
}

const AppliedState* History::undo() {
  if (states.empty() || at == 0) return nullptr;
  return &states[--at];
}

const AppliedState* History::redo() {
  if (at + 1 >= states.size()) return nullptr;
  return &states[++at];
}

const AppliedState* History::current() const { return states.empty() ? nullptr : &states[at]; }
