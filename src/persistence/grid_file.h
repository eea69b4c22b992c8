// Grid files: a Nav's nodes and links on disk, written by Save and read by Load.
//
// Model. A grid file is a flat run of 32-bit little-endian values with no
// header, magic, version, padding or checksum: other servers read and write
// the same files, so the layout is fixed and cannot carry one.
//
//     int32 N                       node count
//     N x { float32 px, py, pz,     one 24-byte record per node, in id order
//           float32 nx, ny, nz }    (position, then ground normal)
//     int32 L                       link count
//     L x { int32 direction,        one 12-byte record per directed link,
//           int32 source id,        grouped by source in id order, each
//           int32 target id }       source's in ascending direction
//
// so a file is 8 + 24 N + 12 L bytes; a grid with links beside the slots
// (graph/node_links.h) adds one link section after that (see below). Ids are 0-based positions in the Nav's
// node array. A two-way link is two records. Nothing else of a Nav is stored:
// grid size, direction count, mask, seeds, start and end stay with the Nav
// that loads the file, and links in directions at or above the saving Nav's
// direction count are left out.
//
// Link section. Only when a node has links beside its slots, the file goes
// on after the last link record with
//
//     char[4] "QMLK"                marker
//     uint32  1                     section version
//     uint32  B                     bytes of records that follow (12 K)
//     K x { int32 source id,        one 12-byte record per link, grouped by
//           int32 target id,        source in id order, each source's in
//           float32 cost }          its list's order
//
// so the first 8 + 24 N + 12 L bytes are exactly the grid a reader of the
// plain layout expects, and the rest is one self-delimiting section (a
// validator checks that the remainder is 12 + B bytes with B a multiple of
// 12). A reader that finds no section, or one whose marker, version or
// length is wrong, loads the plain grid and ignores it; within a section a
// record whose ids name no node of the file, that links a node to itself or
// whose cost is not a finite number of 0 or more is skipped. A Nav without
// such links writes no section, so its file is the plain layout.
//
// Writing. The file is encoded piece by piece into one small buffer and each
// piece written as soon as it is full (the file is tens of megabytes for a
// large grid, and building it whole cost more in fresh memory than the
// encoding itself), to a name beside the target (the target's name plus
// kGridFileTempSuffix), which is renamed over the target only once the file
// system took every byte. A save that fails (cannot open, a short write at
// any piece, failed rename) reports failure and leaves whatever file had the
// target's name as it was; the partial file is deleted. A temporary file
// left by a save that was ended mid-way (a killed server) is removed by the
// next save of the same name before it writes its own.
//
// Reading. A grid file can come from anywhere, so the reader takes nothing
// on trust, yet reads what a file written by any server holds exactly as that
// server meant it:
// - a file is a grid file only when it is what a save writes: two counts that
//   are not negative and exactly the records they state, nothing before,
//   between or after them (GridFileParseTail decides what may follow the
//   link records: today nothing). Anything else (an empty file, text, a file
//   cut short or run on) is refused, with a reason for the console, and the
//   grid stays as it was: a load that reported success over a damaged file
//   would replace a good grid with garbage;
// - a count larger than the file costs nothing: a file whose node records go
//   on past the first piece is first asked for the last byte of its node
//   records, its link count and the last byte of its link records, and
//   refused before any node is made when it ends short of them; counts whose
//   records would pass the 2 GiB a grid file can hold are refused at once;
// - a link record whose direction is not 0..7, or whose source or target is
//   not the id of a node read from the same file, is skipped, and the rest of
//   the file still loads. Such records are what a Save writes for a link to a
//   node outside the saving Nav (linked across Navs, or removed later), and a
//   reader that failed on them would refuse the whole grid for one stale slot.
// The file is read in pieces of whole records (kGridFileLoadPieceBytes)
// through one buffer and each piece parsed as it comes, so a large file is
// never held whole: for a grid of a million nodes the fresh pages of a 72 MB
// buffer cost more than the reading itself. The result is the same as
// parsing the whole file's bytes at once, piece ends anywhere. It is parsed
// into nodes of its own before the Nav is touched, so a load that fails (any
// piece cannot be read, a generation run under way) leaves the grid exactly
// as it was.
//
// Threads. Save and Load run on the script thread. Each reads or changes the
// Nav under the Nav's lock (graph/nav_lock.h), so a path search of the same
// Nav, which holds the lock for its whole run, finishes before Load replaces
// the nodes it walks; file input and output and the parsing run without it.
// Save takes the lock once per piece, to encode it, and releases it before
// writing the piece: the pieces make one grid because only the script
// thread changes what a file holds while no generation runs (see SaveGrid).
// A link into another Nav has its target's id read afterwards under that
// Nav's lock, so no two locks are ever held together. Both refuse while the
// Nav is generating.
#pragma once

#include "engine/status.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/byte_buffer.h"
#include "engine/growable_array.h"
#include "graph/node_pool.h"

class IFileSystem;
struct Nav;
struct Node;

/// Bytes of the counts and records of a grid file.
constexpr std::size_t kGridFileCountBytes = 4;
constexpr std::size_t kGridFileNodeBytes = 24;
constexpr std::size_t kGridFileLinkBytes = 12;
/// The link section: marker, version, byte length, then 12-byte records.
constexpr char kGridFileLinkSectionMarker[4] = {'Q', 'M', 'L', 'K'};
constexpr uint32_t kGridFileLinkSectionVersion = 1;
constexpr std::size_t kGridFileLinkSectionHeaderBytes = 12;
constexpr std::size_t kGridFileSectionLinkBytes = 12;
/// Appended to the target's name for the file a save writes before renaming.
constexpr const char* kGridFileTempSuffix = ".tmp";
/// Largest file a save writes: the file system counts bytes in int.
constexpr std::size_t kGridFileMaxBytes = 2147483647;
/// Bytes a save encodes and writes at a time: few calls per file (69 for the
/// 72 MB of 10^6 nodes), and the piece is still in the processor's cache when
/// the file system copies it. On the 10^6-node benchmark 1 MiB measured 5-10 %
/// faster than 256 KiB and 25 % faster than 64 KiB.
constexpr std::size_t kGridFileSavePieceBytes = 1024 * 1024;

/// Bytes Load asks the file system for at a time: the file is read and
/// parsed piece by piece through one buffer, never held whole.
constexpr std::size_t kGridFileLoadPieceBytes = 1024 * 1024;

/// The operations below report through Status: kOk, or kGenerating (the Nav
/// is generating: nothing done), kBadName (no name, or one the file system
/// would see cut short), kOutOfMemory (no memory for the buffer the file is
/// written through), kTooLarge (more bytes than kGridFileMaxBytes),
/// kOpenFailed (the file system did not open the file for writing),
/// kShortWrite (it took fewer bytes than the file holds), kRenameFailed (the
/// written file could not be put in the target's place), kReadFailed (the
/// file system could not read the file), kChanged (the grid changed between
/// two pieces of the file, see SaveGrid) or kMalformed (the file read is not
/// a grid file, see the model).

/// Nodes and links parsed from a grid file, not yet in any Nav. Owns its
/// nodes until GridFileInstall hands them over; frees those left otherwise.
class GridFileContents {
public:
    GridFileContents() = default;
    ~GridFileContents() { Release(); }
    GridFileContents(const GridFileContents&) = delete;
    GridFileContents& operator=(const GridFileContents&) = delete;

    /// The parsed nodes in file order (index = id in the file), links set.
    GrowableArray<Node*> nodes;
    /// Where the parsed nodes were made; the Nav that installs them adopts it.
    NodePool pool;
    /// Link records read and applied, skipped as invalid (see the model).
    std::size_t linksApplied = 0;
    std::size_t linksSkipped = 0;
    /// Node count and link count as the file states them (before bounding).
    int32_t statedNodes = 0;
    int32_t statedLinks = 0;
    /// Whether the file held a link section (see the model), and its
    /// records applied and skipped.
    enum class LinkSection { kNone, kRead };
    LinkSection linkSection = LinkSection::kNone;
    std::size_t sectionLinksApplied = 0;
    std::size_t sectionLinksSkipped = 0;
    /// Why the file was refused (Status::kMalformed), for the console.
    std::string refusal;

    /// Frees the nodes still held.
    void Release();
};

/// A link record whose target belongs to another Nav: where its target id
/// goes in the piece that holds it, and the target, whose id is guarded by
/// its own home's lock.
struct GridFileForeignTarget {
    std::size_t offset;
    const Node* target;
};

/// The grid file of one Nav, encoded in pieces of whole records: its nodes
/// in list order and the links in directions below its numDirections, as
/// they are at Start and at each Next (the caller keeps the grid from
/// changing in between; SaveGrid says how).
class GridFileEncoder {
public:
    /// Starts the file of `nav`: takes its node count and direction count.
    /// Call with the Nav locked.
    void Start(const Nav* nav);
    /// Encodes the next records into `out`, as many whole ones as `capacity`
    /// bytes hold (at least kGridFileLinkBytes x 8), and returns the bytes
    /// written: 0 once the file is complete or found too large. Call with
    /// the Nav locked. A link to a node whose home is another Nav gets a
    /// placeholder id and an entry in `foreign` (when given; else its id is
    /// read as is), its offset into `out`: fill them in with
    /// GridFileFillForeignTargets after releasing the lock.
    std::size_t Next(uint8_t* out, std::size_t capacity, GrowableArray<GridFileForeignTarget>* foreign);
    /// True once the file would hold more than kGridFileMaxBytes: known from
    /// Start for the node records alone, else once the links are counted,
    /// after the last node record.
    bool TooLarge() const { return stage_ == kTooLarge; }
    /// True once every record was encoded.
    bool Complete() const { return stage_ == kDone; }
    /// The node count taken at Start.
    std::size_t NodeCount() const { return count_; }

private:
    enum Stage { kNodeCount, kNodes, kLinkCount, kLinks, kSectionHeader, kSectionLinks, kDone, kTooLarge };
    /// The stage after the slot links: the link section when there are
    /// links beside the slots, else the end.
    Stage AfterSlotLinks() const { return sectionLinks_ > 0 ? kSectionHeader : kDone; }
    /// Encodes the link section's header and records into [at, end).
    uint8_t* NextSection(uint8_t* at, uint8_t* end);
    const Nav* nav_ = nullptr;
    std::size_t count_ = 0;
    int numDirections_ = 0;
    Stage stage_ = kDone;
    std::size_t next_ = 0;   ///< the node whose record (or links) come next
    std::size_t links_ = 0;  ///< links counted by the node records so far
    std::size_t sectionLinks_ = 0;  ///< links beside the slots, counted likewise
    std::size_t nextLink_ = 0;      ///< the next of node next_'s links in the section
};

/// The whole grid file of `nav` appended to `out`, as SaveGrid writes it
/// (without its foreign targets' locks: their ids are read as they are).
/// Call with the Nav locked. False when memory ran out or the file would be
/// too large (`out` then holds the file only up to there).
bool GridFileEncode(const Nav* nav, ByteBuffer* out);

/// Writes the current id of each foreign target into `piece`, each read
/// under its home's lock. Call without holding any Nav's lock.
void GridFileFillForeignTargets(const GrowableArray<GridFileForeignTarget>& foreign, uint8_t* piece);

/// Parses a whole grid file from `bytes` (read from its first byte, whatever
/// its read position) into `out`, which must be empty: Status::kOk, or
/// Status::kMalformed for bytes that are not a grid file (see the model),
/// `out->refusal` then saying why. Does not touch any Nav. The nodes are made
/// with ConstructNode in `out->pool` (no parent); only their positions,
/// normals and connections are set.
Status GridFileParse(const ByteBuffer& bytes, GridFileContents* out);

/// Where a parse reads a grid file from, one piece at a time.
class GridFileSource {
public:
    /// The file's bytes from `offset` on: `size` of them, fewer only where
    /// the file ends. Sets `*data` (valid until the next call) and `*got`.
    /// False when they could not be read.
    virtual bool Read(std::size_t offset, std::size_t size, const uint8_t** data, std::size_t* got) = 0;

protected:
    ~GridFileSource() = default;
};

/// Parses a grid file read from `source` in pieces of about `pieceBytes`
/// (whole records each) into `out`, which must be empty: the same result as
/// GridFileParse on the whole file's bytes, or Status::kReadFailed when a
/// piece could not be read. Unless Status::kOk, `out` holds part of the
/// file, for the caller to discard.
Status GridFileParseFrom(GridFileSource& source, GridFileContents* out,
                                 std::size_t pieceBytes = kGridFileLoadPieceBytes);

/// What may follow the link records, which end at `offset`: `held` bytes
/// after them are already read, and `ended` tells whether the file ends
/// after those. The end of the file, or exactly one well-formed link section
/// (read onto `out` by GridFileReadLinkSection), gives Status::kOk; anything
/// else Status::kMalformed (with `out->refusal` set); Status::kReadFailed
/// when what follows could not be read.
Status GridFileParseTail(GridFileSource& source, std::size_t offset, std::size_t held, bool ended,
                                 GridFileContents* out, std::size_t pieceBytes = kGridFileLoadPieceBytes);

/// Reads the link section that starts at `offset` of `source` (right after
/// the last link record) onto the parsed nodes of `out`, in pieces of about
/// `pieceBytes`. Nothing there (the file ends) leaves the grid plain and is
/// Status::kOk; a section that is not exactly what a save writes (another
/// marker or version, a length that is not whole records, a file that ends
/// within it or goes on after it) is Status::kMalformed, with the reason in
/// `out->refusal`; records in it that name no node of the file are skipped.
Status GridFileReadLinkSection(GridFileSource& source, std::size_t offset, GridFileContents* out,
                                       std::size_t pieceBytes);

/// Reads `name` through the "MOD" search path of `fileSystem` in pieces of
/// about `pieceBytes` into one buffer, parsing each as it comes, into `out`
/// (empty): what Load does before it touches the Nav. GridFileParseFrom's
/// outcomes; Status::kReadFailed also for a file going on past the 2 GiB
/// the file system's int offsets reach.
Status GridFileRead(IFileSystem* fileSystem, const char* name, GridFileContents* out,
                            std::size_t pieceBytes = kGridFileLoadPieceBytes);

/// Replaces the grid of `nav` with the parsed nodes: the old nodes leave
/// `nodes` (the records stay valid), the parsed ones are appended in order
/// (ids, position index) and the k-d tree is rebuilt from them; `generated`
/// is set. Every other field of the Nav keeps its value. `contents` is left
/// empty. Call with the Nav locked and not generating.
void GridFileInstall(Nav* nav, GridFileContents* contents);

/// Save: the whole operation on `nav` with its file system, written to
/// `name` + kGridFileTempSuffix in the default write location ("wb", no path
/// id) piece by piece, renamed over `name` when every byte was written. On
/// failure the temporary file is deleted and a file already called `name` is
/// left untouched. Takes the Nav's lock for each piece it encodes, never
/// while calling the file system. `name` is used unchanged; `nameLength` is
/// its length in bytes as the script gave it (a name holding a NUL is
/// refused, since the file system would see only the name up to it).
Status SaveGrid(Nav* nav, const char* name, std::size_t nameLength);

/// Load: reads `name` through the "MOD" search path of `nav`'s file system
/// (GridFileRead) and installs the grid, taking the Nav's lock only to check
/// and to install. Fails with the grid untouched when the read fails
/// (Status::kReadFailed) or the file is not a grid file
/// (Status::kMalformed; the reason goes to the console with Msg).
/// `nameLength` as for SaveGrid.
Status LoadGrid(Nav* nav, const char* name, std::size_t nameLength, std::size_t pieceBytes);
inline Status LoadGrid(Nav* nav, const char* name, std::size_t nameLength) {
    return LoadGrid(nav, name, nameLength, kGridFileLoadPieceBytes);
}
