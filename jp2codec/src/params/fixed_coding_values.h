// The coding values of a codestream's tiles that were set up for writing: what each
// tile's data were coded with, so that a later change of them is refused when given.
#ifndef JP2CODEC_PARAMS_FIXED_CODING_VALUES_H
#define JP2CODEC_PARAMS_FIXED_CODING_VALUES_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "jp2codec/params.h"
#include "params/parameter_attribute.h"

namespace jp2codec {

// Kept by the head of a codestream's parameter list. Once the main header is written,
// the values it gives (those of tile -1: main and component objects) are fixed too,
// for the tiles that take them from it. A tile's values are one line per
// attribute, position and instance, as reads of that tile see them, written with "T?"
// where the tile index goes, so that tiles coded alike share one entry.
struct FixedCodingValues {
  std::vector<int> of_tile;  // per tile: index into `values`, or -1 when not fixed
  int of_main_header = -1;   // the values of tile -1 once the main header is written
  std::vector<const std::vector<std::string>*> values;  // keys of `index`
  std::map<std::vector<std::string>, int> index;
  // The same values as numbers (ParameterGroup::coding_key_of_tile), quicker to make
  // and compare: per tile its key, and the entry of `values` each key reads as.
  std::vector<const std::vector<std::int64_t>*> key_of_tile;
  const std::vector<std::int64_t>* key_of_main_header = nullptr;
  std::map<std::vector<std::int64_t>, int> entry_of_key;
  int fixed_tiles = 0;
  // What the written headers promise of tiles not set up yet (the TLM entries
  // reserved for their tile-parts): the breach a change would make, empty when none.
  std::function<std::string()> promise_to_later_tiles;
  // An outermost change (store, text, forget, finalize, copy) in progress, and the
  // attributes it changed with their values before it.
  int depth = 0;
  std::vector<std::pair<ParameterAttribute*, ParameterAttribute>> before;
  std::vector<ParameterGroup*> appended;  // instances it appended, taken out if refused
  std::vector<ParameterGroup*> touched;   // objects it made no longer untouched

  // Some values are fixed, or promised to tiles still to come: changes are checked.
  bool guards_anything() const { return fixed_tiles > 0 || of_main_header >= 0 || promise_to_later_tiles != nullptr; }
};

// Guards one public operation that may change values: the outermost one checks, at its
// end, that the tiles already set up read what they were coded with, and otherwise
// puts every value back and reports the change. An operation left by an error puts
// them back silently.
class ParameterGroup::ChangeGuard {
 public:
  explicit ChangeGuard(ParameterGroup* object);
  ~ChangeGuard();
  ChangeGuard(const ChangeGuard&) = delete;
  ChangeGuard& operator=(const ChangeGuard&) = delete;
  // True when the operation's end must be checked (it is the outermost one and it
  // changed values while tiles are fixed): only then is `how` worth composing.
  bool checks() const;
  // The operation ended normally; `how` names it in the report of a refused change.
  void settle(const std::string& how);
  // A change of the list's objects rather than of their values (an object linked in,
  // an instance appended), made by a public operation of its own: checked at once,
  // and `undo` takes it back before it is reported.
  static void check_objects_changed(ParameterGroup* head, const std::string& how, const std::function<void()>& undo);
  // An instance appended inside a guarded operation: checked with it, and taken out
  // again when it is refused.
  static bool note_appended(ParameterGroup* head, ParameterGroup* instance);
  // Takes a refused object out again: the table as it was before (objects made for
  // it deleted), the object detached as it was made.
  static void unlink(ParameterGroup* object, const std::vector<ParameterGroup*>& table_before);
  // An object being deleted whose values tiles already coded read: a stand-in with
  // its values and place takes over, so the headers still describe those tiles
  // (a destructor cannot refuse). True when one did.
  static bool hand_over_values(ParameterGroup* object);

 private:
  void put_back();
  bool changed_anything() const;

  ParameterGroup* head_;
  FixedCodingValues* fixed_ = nullptr;
  bool outermost_ = false;
  bool settled_ = false;
};

}  // namespace jp2codec

#endif  // JP2CODEC_PARAMS_FIXED_CODING_VALUES_H
