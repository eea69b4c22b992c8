// Node records made in blocks. A grid makes its records by the hundred
// thousand (generation, Load) and frees them all at once with its Nav, so
// taking each from the heap on its own costs an allocation apiece, a heap
// header between neighbours and, for a fresh process, more pages than the
// records fill. A pool hands out records from blocks of growing size, in the
// order they are asked for (so a grid's records lie in the order it made
// them), takes freed ones back for reuse, and gives every block back when it
// is destroyed.
//
// A pool is not thread-safe: a Nav's pool is guarded by the Nav's mutex like
// every other field of the Nav; a pool of its own (Load's parse) belongs to
// the one thread that fills it.
#pragma once

#include <cstddef>

struct Node;

class NodePool {
public:
    NodePool() = default;
    ~NodePool() { Release(); }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    /// A record holding a default Node. Throws std::bad_alloc when no block
    /// can be had.
    Node* Make();
    /// Takes back a record made by this pool (or one it adopted): it may be
    /// handed out again by Make. Nothing may point at it afterwards.
    void Give(Node* node);
    /// Takes over every block and free record of `other`, which is left
    /// empty: the records it made stay where they are and now belong here.
    void Adopt(NodePool& other);
    /// Frees every block: every record made here is gone.
    void Release();

    /// Records the blocks can hold, handed out or not (for memory figures).
    std::size_t Capacity() const { return capacity_; }

private:
    struct Block;
    Block* blocks_ = nullptr;  ///< newest first
    Node* next_ = nullptr;     ///< the next unused record of the newest block
    Node* end_ = nullptr;      ///< one past the newest block's last record
    Node* free_ = nullptr;     ///< records given back, linked through their first bytes
    std::size_t capacity_ = 0;
    std::size_t nextBlockRecords_ = 0;
};
