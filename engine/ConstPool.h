// Literal values shared by every compiled flow of the process: one read-only value per type and
// value, counted by the flows that use it. Taking and dropping references lock the pool (that
// happens while a flow compiles or goes); a value is never written after it is made, so running
// flows read it without a lock.
#pragma once
#include "SharedArray.h"
#include "Var.h"

#include <cstddef>
#include <string>

namespace constpool {

// The value of a literal's text, type 1 (string), 2 (integer) or 3 (double), with one more
// reference; -0.0 and 0.0 are one value.
const TagVar* Take(int type, const std::string& text);
// Drops one reference to each of n values (in any order); a value nobody uses any more goes.
void Drop(const TagVar* const* values, size_t n);
// Values alive in the pool.
size_t Size();
// One more reference to each of n values of the pool.
void AddRefs(const TagVar* const* values, size_t n);

// A complete list of values, held once for every flow whose compile listed the same values in the
// same order (every line compiles the same script); it holds one reference to each value.
struct ListTag;
using SharedList = SharedArray<const TagVar*, ListTag>;
// The shared list of these n values, which takes over the caller's references to them.
const SharedList* ShareList(const TagVar* const* values, size_t n);
// Drops a hold; the last holder's drop releases the values.
void DropList(const SharedList* list);
// Distinct shared lists alive.
size_t ListCount();

}  // namespace constpool
