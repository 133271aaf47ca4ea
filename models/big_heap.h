// Heap tuning for whole documents: a model of a big project is millions of small
// blocks, and first touching fresh memory is what building one costs most.
#pragma once

#include <cstddef>

namespace big_heap {

// Before building a model of about `bytes` from a document: keeps freed heap
// memory for the next build (an undo after an open reuses the pages of the model
// it replaces) and readies that much heap backed by transparent huge pages.
// Only advice: where the system does not take it, nothing changes.
void prepare(size_t bytes);
// The same for a thread about to build about `bytes` of a model in its own heap.
void prepare_thread(size_t bytes);

}  // namespace big_heap
