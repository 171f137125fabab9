// The catalog in SQLite, through its C interface and the small wrapper of sqlite_db.h.
#include "archive/catalog.h"

#include "archive/disk_system.h"
#include "archive/sqlite_db.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>

namespace vlnet::archive {

namespace {

using sqlite::Db;
using sqlite::Execute;
using sqlite::Reason;
using sqlite::Statement;
using sqlite::Transaction;

// Written into meta by MakeSchema and compared by CheckCatalog at each opening, so changing the
// text would make existing catalogs be refused.
constexpr const char *kApplication = "vlnet-catalog";
// 1: without the runs (made by 2 from the segments on the first opening).
constexpr int kSchemaVersion = 2;

// Segments are found by their start; one that begins before a range's start still reaches into
// it when it is long enough, so the search begins the longest segment's length earlier, which
// the catalog keeps (it only grows).
constexpr const char *kSchema = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    camera TEXT NOT NULL,
    disk TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    start_us INTEGER NOT NULL,
    end_us INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    frames INTEGER NOT NULL,
    voice_frames INTEGER NOT NULL,
    video_codec INTEGER NOT NULL,
    audio_codec INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('continuous', 'event')),
    CHECK (end_us >= start_us));
CREATE INDEX segments_by_camera ON segments (camera, start_us, end_us, type);
CREATE INDEX segments_by_start ON segments (start_us);
CREATE TABLE events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    camera TEXT NOT NULL,
    time_us INTEGER NOT NULL,
    kind TEXT NOT NULL,
    value INTEGER NOT NULL,
    detail TEXT NOT NULL);
CREATE INDEX events_by_camera ON events (camera, time_us);
CREATE INDEX events_by_time ON events (time_us);
-- A segment on its way out: its row left the segments, its file is not yet known to be gone.
CREATE TABLE garbage (id INTEGER PRIMARY KEY, path TEXT NOT NULL);
)sql";

// The segments of a camera and type merged where one begins at most kSpanJoinUs after the one
// before ended, kept with every change: what a month's timeline needs without reading each row.
constexpr const char *kRunsSchema = R"sql(
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    camera TEXT NOT NULL,
    type TEXT NOT NULL,
    start_us INTEGER NOT NULL,
    end_us INTEGER NOT NULL,
    segments INTEGER NOT NULL);
CREATE INDEX runs_by_camera ON runs (camera, type, end_us);
)sql";

// The order is shared by three places: ReadSegment reads column n by its place here, counted from
// 0, and BindSegment fills parameter ?n for that same column. The id at place 0 is inserted as
// NULL, so path, for one, is column 3 and ?3. A new column has to be added to all of them
// together.
constexpr const char *kSegmentColumns =
    "id, camera, disk, path, start_us, end_us, bytes, frames, voice_frames, video_codec, "
    "audio_codec, width, height, type";

// These words are stored, and the CHECK on segments.type accepts no others. ReadSegment compares
// with "event", and MergeSpans looks at the first letter alone.
const char *TypeText(SegmentType type) {
    return type == SegmentType::Event ? "event" : "continuous";
}

// The row must come from a SELECT of kSegmentColumns, as the fields are taken by position. Sizes
// and counts are stored as signed 64-bit integers, SQLite's own kind, and are cast back here as
// BindSegment cast them on the way in.
SegmentRow ReadSegment(const Statement &row) {
    SegmentRow segment;
    segment.id = row.Int(0);
    segment.camera = row.Text(1);
    segment.disk = row.Text(2);
    segment.path = row.Text(3);
    segment.startUs = row.Int(4);
    segment.endUs = row.Int(5);
    segment.bytes = static_cast<uint64_t>(row.Int(6));
    segment.frames = static_cast<uint64_t>(row.Int(7));
    segment.voiceFrames = static_cast<uint64_t>(row.Int(8));
    segment.videoCodec = static_cast<int>(row.Int(9));
    segment.audioCodec = static_cast<int>(row.Int(10));
    segment.width = static_cast<int>(row.Int(11));
    segment.height = static_cast<int>(row.Int(12));
    segment.type = row.Text(13) == "event" ? SegmentType::Event : SegmentType::Continuous;
    return segment;
}

// Four random numbers of eight hex digits each make 32 characters. Every write takes 9 bytes with
// its terminating zero, which the next write covers; the last one starts at 24 and ends on index
// 32, the reason for an array of 33.
std::string NewCatalogId() {
    std::random_device source;
    std::array<char, 33> text{};
    for (size_t i = 0; i < 4; ++i) {
        std::snprintf(&text[i * 8], 9, "%08x", static_cast<unsigned>(source()));
    }
    return text.data();
}

// The whole text must be a number: "12" gives 12, while "12x" and a text without digits give -1.
// Callers count on a negative result for bad text: CheckCatalog refuses versions below 1, and
// Segments raises a negative span to 0.
int64_t ToNumber(const std::string &text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

// Nothing is returned both when the key is missing and when the statement cannot be prepared, as
// in a database that has no meta table. That is how CheckCatalog can tell a foreign database
// without looking for the table first.
std::optional<std::string> MetaValue(sqlite3 *db, const char *key) {
    Statement query(db, "SELECT value FROM meta WHERE key = ?1");
    if (!query.Ok()) {
        return std::nullopt;
    }
    query.Bind(1, std::string(key));
    if (query.Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return query.Text(0);
}

bool SetMeta(sqlite3 *db, const char *key, const std::string &value, std::string &why) {
    Statement write(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
    if (!write.Ok() || !write.Bind(1, std::string(key)).Bind(2, value).Run()) {
        why = Reason(db);
        return false;
    }
    return true;
}

// How many tables the file holds; nothing, with the reason, when it is no SQLite database.
std::optional<int64_t> TableCount(sqlite3 *db, std::string &why) {
    // SQLite opens a file without reading it, so this first query is what finds out whether the
    // content is a database at all. A new or empty file counts as a database with 0 tables.
    Statement query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    if (!query.Ok() || query.Step() != SQLITE_ROW) {
        why = Reason(db);
        return std::nullopt;
    }
    return query.Int(0);
}

// Tables and meta values are written in one transaction, so another process sees either no tables
// or a complete catalog. The count is taken again inside it, because the one in OpenCatalog was
// made before the transaction began.
bool MakeSchema(sqlite3 *db, std::string &why) {
    Transaction transaction(db, why);
    if (!transaction.Begun()) {
        return false;
    }
    const auto tables = TableCount(db, why);
    if (!tables) {
        return false;
    }
    if (*tables > 0) {
        return true; // another process made it meanwhile; it is checked as any other
    }
    // The max_span_us row has to exist from the start: WidenSpan only updates it and never inserts
    // it, and CheckCatalog refuses a catalog that lacks it.
    return Execute(db, kSchema, why) && Execute(db, kRunsSchema, why) &&
           SetMeta(db, "application", kApplication, why) &&
           SetMeta(db, "schema", std::to_string(kSchemaVersion), why) &&
           SetMeta(db, "id", NewCatalogId(), why) && SetMeta(db, "max_span_us", "0", why) &&
           transaction.Commit(why);
}

// Whether the database is a catalog this program reads; the reason when not.
bool CheckCatalog(sqlite3 *db, std::string &why) {
    const auto application = MetaValue(db, "application");
    if (!application || *application != kApplication) {
        why = "an SQLite database, but not a vlnet catalog";
        return false;
    }
    const auto schema = MetaValue(db, "schema");
    // A missing version becomes 0 and an unreadable one -1, so the single test for less than 1
    // catches both. Versions 1 to kSchemaVersion pass, and Upgrade deals with the older ones
    // afterwards.
    const int64_t version = schema ? ToNumber(*schema) : 0;
    if (version < 1) {
        why = "a vlnet catalog without a schema version";
        return false;
    }
    if (version > kSchemaVersion) {
        why = "a catalog of a newer vlnet (schema " + std::to_string(version) + "; this one reads " +
              std::to_string(kSchemaVersion) + ")";
        return false;
    }
    if (!MetaValue(db, "id") || !MetaValue(db, "max_span_us")) {
        why = "a vlnet catalog without its id";
        return false;
    }
    return true;
}

// The runs of a catalog of schema 1, from its segments.
bool FillRuns(sqlite3 *db, std::string &why) {
    // Sorting by camera, type and start puts the segments of one run next to each other, so one
    // pass with a single open run is enough.
    Statement rows(db, "SELECT camera, type, start_us, end_us FROM segments ORDER BY camera, "
                       "type, start_us");
    Statement insert(db, "INSERT INTO runs (camera, type, start_us, end_us, segments) VALUES "
                         "(?1, ?2, ?3, ?4, ?5)");
    // The run still growing; segments at 0 means that none has begun, which makes the first flush,
    // and the last one of an empty catalog, write nothing.
    struct Open {
        std::string camera, type;
        int64_t startUs = 0, endUs = 0, segments = 0;
    } run;
    const auto flush = [&] {
        return run.segments == 0 || insert.Bind(1, run.camera)
                                        .Bind(2, run.type)
                                        .Bind(3, run.startUs)
                                        .Bind(4, run.endUs)
                                        .Bind(5, run.segments)
                                        .Run();
    };
    while (rows.Step() == SQLITE_ROW) {
        const int64_t startUs = rows.Int(2);
        const int64_t endUs = rows.Int(3);
        // The gap is measured from the furthest end so far. With a run that ends at 100, a start
        // at 100 + kSpanJoinUs still joins and one a microsecond later begins a new run; an
        // overlapping segment gives a negative gap and joins too.
        if (run.segments > 0 && rows.Text(0) == run.camera && rows.Text(1) == run.type &&
            startUs - run.endUs <= kSpanJoinUs) {
            // A segment can end before an earlier one that overlaps it, so the end must not move
            // back.
            run.endUs = std::max(run.endUs, endUs);
            ++run.segments;
            continue;
        }
        if (!flush()) {
            why = Reason(db);
            return false;
        }
        run = {rows.Text(0), rows.Text(1), startUs, endUs, 1};
    }
    // The loop writes a run when the next one begins, so the last run is still unwritten here.
    if (!flush()) {
        why = Reason(db);
        return false;
    }
    return true;
}

// A catalog of an older schema brought to this one, in one transaction.
bool Upgrade(sqlite3 *db, std::string &why) {
    // A catalog already at this version returns before a transaction is begun, so an ordinary
    // opening takes no write lock here. CheckCatalog has run before and has limited the version to
    // 1 up to kSchemaVersion.
    const auto schema = MetaValue(db, "schema");
    if (schema && ToNumber(*schema) == kSchemaVersion) {
        return true;
    }
    Transaction transaction(db, why);
    if (!transaction.Begun()) {
        return false;
    }
    const auto now = MetaValue(db, "schema"); // another process may have done it meanwhile
    // The new table, its rows and the new version number belong to one commit. If a step fails,
    // the function leaves without committing, and the catalog remains a schema 1 that the next
    // opening can upgrade.
    if (now && ToNumber(*now) == 1 &&
        !(Execute(db, kRunsSchema, why) && FillRuns(db, why) &&
          SetMeta(db, "schema", std::to_string(kSchemaVersion), why))) {
        return false;
    }
    return transaction.Commit(why);
}

// WAL so that readers never wait for the writer; FULL so that a commit that returned survives a
// power cut as well as a kill.
bool SetConnection(sqlite3 *db, std::string &why) {
    Statement mode(db, "PRAGMA journal_mode = WAL");
    if (!mode.Ok() || mode.Step() != SQLITE_ROW) {
        why = Reason(db);
        return false;
    }
    if (mode.Text(0) != "wal") {
        why = "the database cannot be put in WAL mode (" + mode.Text(0) + ")";
        return false;
    }
    return Execute(db, "PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", why);
}

// The amount must not be negative. Near the lowest value the result stops there instead of
// overflowing: the minimum + 5, less 10, gives the minimum. Segments needs this for a range that
// is open towards the past.
int64_t SaturatingSub(int64_t value, int64_t amount) {
    return value < std::numeric_limits<int64_t>::min() + amount ? std::numeric_limits<int64_t>::min()
                                                                : value - amount;
}

// One connection shared by threads, with one mutex around its use. The mutex is not recursive, so
// a method that holds it may not call another that takes it. AddSegment, MarkGarbage, DropGarbage
// and DropSegments take no lock themselves because the method each hands over to does; the private
// helpers, except RemoveSegments and ForEachId, expect their caller to hold it. Writes to segments
// also keep runs in step within the same transaction, since Spans reads the runs alone.
class SqliteCatalog final : public Catalog {
public:
    SqliteCatalog(Db connection, std::string catalogId)
        : db(std::move(connection)), ownId(std::move(catalogId)) {}

    std::string Id() const override {
        const std::lock_guard lock(mutex);
        return ownId;
    }

    // The database is written first and the copy in memory follows only on success, so that Id
    // never gives an id the file does not hold.
    bool SetId(const std::string &newId, std::string &why) override {
        const std::lock_guard lock(mutex);
        if (newId.empty()) {
            why = "an empty catalog id";
            return false;
        }
        if (!SetMeta(db.get(), "id", newId, why)) {
            return false;
        }
        ownId = newId;
        return true;
    }

    // Returns 0 on failure, which cannot be mistaken for a segment: AUTOINCREMENT ids start at 1.
    int64_t AddSegment(const SegmentRow &row, std::string &why) override {
        std::vector<int64_t> ids;
        return AddSegments(std::span(&row, 1), ids, why) ? ids.front() : 0;
    }

    // The batch goes in as a whole or not at all. One bad row, such as a path already in the
    // catalog or an end before its start, stops it before the commit, and ids is then left empty.
    // An empty batch succeeds with no ids.
    bool AddSegments(std::span<const SegmentRow> rows, std::vector<int64_t> &ids,
                     std::string &why) override {
        const std::lock_guard lock(mutex);
        ids.clear();
        Transaction transaction(db.get(), why);
        if (!transaction.Begun()) {
            return false;
        }
        Statement insert(db.get(), std::string("INSERT INTO segments (") + kSegmentColumns +
                                       ") VALUES (NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                                       "?11, ?12, ?13)");
        if (!insert.Ok()) {
            why = Reason(db.get());
            return false;
        }
        int64_t longest = 0;
        // Collected apart from ids, which receives them only after the commit, so that a caller
        // never sees ids of rows that were not kept.
        std::vector<int64_t> made;
        for (const SegmentRow &row : rows) {
            BindSegment(insert, row);
            if (!insert.Run()) {
                why = row.path + ": " + Reason(db.get());
                return false;
            }
            insert.Reset();
            // Read before JoinRun, which may insert into runs on this connection and would then
            // change the last row id.
            made.push_back(sqlite3_last_insert_rowid(db.get()));
            longest = std::max(longest, row.endUs - row.startUs);
            if (!JoinRun(row.camera, TypeText(row.type), row.startUs, row.endUs, 1, why)) {
                return false;
            }
        }
        // The new longest length must be committed together with the rows. If a longer segment
        // became visible without it, Segments would begin its search too late and could miss that
        // segment.
        if (!WidenSpan(longest, why) || !transaction.Commit(why)) {
            return false;
        }
        ids = std::move(made);
        return true;
    }

    // Returns the new event's id, or 0 with the reason. The single INSERT is a transaction of its
    // own, and no run or span depends on events.
    int64_t AddEvent(const EventRow &row, std::string &why) override {
        const std::lock_guard lock(mutex);
        Statement insert(db.get(), "INSERT INTO events (camera, time_us, kind, value, detail) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!insert.Ok() || !insert.Bind(1, row.camera)
                                 .Bind(2, row.timeUs)
                                 .Bind(3, row.kind)
                                 .Bind(4, row.value)
                                 .Bind(5, row.detail)
                                 .Run()) {
            why = Reason(db.get());
            return 0;
        }
        return sqlite3_last_insert_rowid(db.get());
    }

    // Gives the segments that overlap the range from fromUs up to but not including toUs, whole
    // and not cut to it, by start. One that ends exactly at fromUs is left out. An empty camera
    // name stands for all cameras.
    std::vector<SegmentRow> Segments(const std::string &camera, int64_t fromUs,
                                     int64_t toUs) const override {
        const std::lock_guard lock(mutex);
        std::vector<SegmentRow> rows;
        if (fromUs >= toUs) {
            return rows;
        }
        // One read transaction: the longest span and the rows seen at the same moment.
        std::string ignored;
        if (!Execute(db.get(), "BEGIN", ignored)) {
            return rows;
        }
        {
            // With a longest segment of 60 and a range from 100, the search starts at 40. A
            // segment from 50 to 110 is thus found, while one from 45 to 95 is dropped by the
            // condition on its end. Removing segments does not lower the stored length, which
            // merely makes the search start earlier than needed.
            const auto span = MetaValue(db.get(), "max_span_us");
            const int64_t longest = std::max<int64_t>(span ? ToNumber(*span) : 0, 0);
            const std::string where = camera.empty() ? " WHERE" : " WHERE camera = ?4 AND";
            Statement query(db.get(), std::string("SELECT ") + kSegmentColumns +
                                          " FROM segments" + where +
                                          " start_us >= ?1 AND start_us < ?2 AND end_us > ?3 "
                                          "ORDER BY start_us, id");
            query.Bind(1, SaturatingSub(fromUs, longest)).Bind(2, toUs).Bind(3, fromUs);
            // The fourth parameter is in the text only when a camera is named, so it is bound only
            // then.
            if (!camera.empty()) {
                query.Bind(4, camera);
            }
            while (query.Step() == SQLITE_ROW) {
                rows.push_back(ReadSegment(query));
            }
        }
        // The query went out of scope with its block, so no statement is still reading when the
        // transaction ends.
        Execute(db.get(), "COMMIT", ignored);
        return rows;
    }

    // Works from the runs, so its cost follows the number of gaps and not of segments. A joinUs
    // below kSpanJoinUs has no effect, since the runs are already merged that far and cannot be
    // split again here. Spans come camera by camera, each camera's by start, and they may reach
    // beyond the range because runs are not cut to it.
    std::vector<Span> Spans(const std::string &camera, int64_t fromUs, int64_t toUs,
                            int64_t joinUs) const override {
        const std::lock_guard lock(mutex);
        std::vector<Span> spans;
        if (fromUs >= toUs) {
            return spans;
        }
        std::string ignored;
        if (!Execute(db.get(), "BEGIN", ignored)) {
            return spans;
        }
        for (const std::string &name :
             camera.empty() ? CamerasLocked() : std::vector<std::string>{camera}) {
            // The runs, merged further by a wider join.
            SpansFromRuns(name, fromUs, toUs, std::max(joinUs, kSpanJoinUs), spans);
        }
        Execute(db.get(), "COMMIT", ignored);
        return spans;
    }

    std::vector<std::string> Cameras() const override {
        const std::lock_guard lock(mutex);
        return CamerasLocked();
    }

    // An id that is not in the segments, for example one already moved to the garbage, gives
    // nothing.
    std::optional<SegmentRow> SegmentById(int64_t segmentId) const override {
        const std::lock_guard lock(mutex);
        Statement query(db.get(), std::string("SELECT ") + kSegmentColumns +
                                      " FROM segments WHERE id = ?1");
        query.Bind(1, segmentId);
        if (query.Step() != SQLITE_ROW) {
            return std::nullopt;
        }
        return ReadSegment(query);
    }

    // The range includes fromUs and excludes toUs, so adjoining ranges give each event once.
    // Events of the same time come in the order of their ids.
    std::vector<EventRow> Events(const std::string &camera, int64_t fromUs,
                                 int64_t toUs) const override {
        const std::lock_guard lock(mutex);
        const std::string where = camera.empty() ? " WHERE" : " WHERE camera = ?3 AND";
        Statement query(db.get(), "SELECT id, camera, time_us, kind, value, detail FROM events" +
                                      where + " time_us >= ?1 AND time_us < ?2 ORDER BY time_us, id");
        query.Bind(1, fromUs).Bind(2, toUs);
        if (!camera.empty()) {
            query.Bind(3, camera);
        }
        std::vector<EventRow> rows;
        while (query.Step() == SQLITE_ROW) {
            rows.push_back({query.Int(0), query.Text(1), query.Int(2), query.Text(3), query.Int(4),
                            query.Text(5)});
        }
        return rows;
    }

    uint64_t SegmentCount() const override {
        const std::lock_guard lock(mutex);
        Statement query(db.get(), "SELECT count(*) FROM segments");
        return query.Step() == SQLITE_ROW ? static_cast<uint64_t>(query.Int(0)) : 0;
    }

    std::vector<SegmentFile> SegmentFiles() const override {
        const std::lock_guard lock(mutex);
        Statement query(db.get(), "SELECT id, path, bytes FROM segments ORDER BY id");
        std::vector<SegmentFile> files;
        while (query.Step() == SQLITE_ROW) {
            files.push_back({query.Int(0), query.Text(1), static_cast<uint64_t>(query.Int(2))});
        }
        return files;
    }

    // Stops at the first match. No index covers the disk column, so a disk without segments takes
    // a walk through the table.
    bool HasSegmentsOn(const std::string &disk) const override {
        const std::lock_guard lock(mutex);
        Statement query(db.get(), "SELECT 1 FROM segments WHERE disk = ?1 LIMIT 1");
        query.Bind(1, disk);
        return query.Step() == SQLITE_ROW;
    }

    // The row leaves the segments and its path enters the garbage in one commit, so the path stays
    // known while the file may still exist. The caller ends it with DropGarbage, using the same
    // ids, once the file is gone.
    bool MarkGarbage(std::span<const int64_t> ids, std::string &why) override {
        return RemoveSegments(ids, true, why);
    }

    std::vector<GarbageRow> Garbage() const override {
        const std::lock_guard lock(mutex);
        Statement query(db.get(), "SELECT id, path FROM garbage ORDER BY id");
        std::vector<GarbageRow> rows;
        while (query.Step() == SQLITE_ROW) {
            rows.push_back({query.Int(0), query.Text(1)});
        }
        return rows;
    }

    bool DropGarbage(std::span<const int64_t> ids, std::string &why) override {
        return ForEachId(ids, {"DELETE FROM garbage WHERE id = ?1"}, why);
    }

    // Unlike MarkGarbage, this leaves no trace of the path, so nothing in the catalog will later
    // ask for the file's removal.
    bool DropSegments(std::span<const int64_t> ids, std::string &why) override {
        return RemoveSegments(ids, false, why);
    }

private:
    // One step of the index per camera, not a walk over every row.
    std::vector<std::string> CamerasLocked() const {
        // Each step asks for the first name after the last one found. With thousands of segments
        // for cameras a and b, three steps do: one finds a, one finds b, and the third finds
        // nothing and ends the loop. A camera that has events but no segments is not listed.
        std::vector<std::string> names;
        Statement next(db.get(), "SELECT camera FROM segments WHERE camera > ?1 ORDER BY camera "
                                 "LIMIT 1");
        std::string after;
        for (;;) {
            next.Reset();
            next.Bind(1, after);
            if (next.Step() != SQLITE_ROW) {
                break;
            }
            after = next.Text(0);
            names.push_back(after);
        }
        return names;
    }

    // A camera's rows (start, end, type, and how many segments each is) by start into spans:
    // one open span per type; both types' spans of the camera by start.
    static void MergeSpans(Statement &query, const std::string &camera, int64_t joinUs,
                           std::vector<Span> &spans) {
        // Places in spans instead of pointers, because push_back may move the elements. Slot 0 is
        // for continuous and slot 1 for event, so a span of one type between two of the other does
        // not keep those from joining.
        std::optional<size_t> open[2];
        const size_t first = spans.size();
        while (query.Step() == SQLITE_ROW) {
            const int64_t startUs = query.Int(0);
            const int64_t endUs = query.Int(1);
            const SegmentType type =
                query.StartsWith(2, 'e') ? SegmentType::Event : SegmentType::Continuous;
            const auto segments = static_cast<uint64_t>(query.Int(3));
            std::optional<size_t> &current = open[type == SegmentType::Event ? 1 : 0];
            // Overlapping rows give a negative gap and join as well. With joinUs at 50, rows 0 to
            // 100 and 150 to 200 become one span 0 to 200, while a start at 151 opens a second
            // one.
            if (current && startUs - spans[*current].endUs <= joinUs) {
                Span &span = spans[*current];
                span.endUs = std::max(span.endUs, endUs);
                span.segments += segments;
                continue;
            }
            current = spans.size();
            spans.push_back({camera, startUs, endUs, type, segments});
        }
        // Sorts just the part added by this call, so earlier cameras keep their place. The order
        // may be off because a span is placed when it opens, and the sort comes after the loop
        // since it would make the places in open wrong.
        std::stable_sort(spans.begin() + static_cast<std::ptrdiff_t>(first), spans.end(),
                         [](const Span &a, const Span &b) { return a.startUs < b.startUs; });
    }

    void SpansFromRuns(const std::string &camera, int64_t fromUs, int64_t toUs, int64_t joinUs,
                       std::vector<Span> &spans) const {
        Statement query(db.get(), "SELECT start_us, end_us, type, segments FROM runs WHERE "
                                  "camera = ?1 AND end_us > ?2 AND start_us < ?3 ORDER BY "
                                  "start_us");
        query.Bind(1, camera).Bind(2, fromUs).Bind(3, toUs);
        MergeSpans(query, camera, joinUs, spans);
    }

    // Inside a writing transaction: the interval joins the runs of its camera and type that it
    // reaches (it may bridge several), or begins one.
    bool JoinRun(const std::string &camera, const std::string &type, int64_t startUs,
                 int64_t endUs, int64_t segments, std::string &why) {
        // Runs of one camera and type lie more than kSpanJoinUs apart. So one search with the
        // interval's own bounds finds what must be merged: growing it by a run that was found
        // cannot bring it within reach of another that was not.
        Statement &near = Cached(nearRuns, "SELECT id, start_us, end_us, segments FROM runs WHERE "
                                           "camera = ?1 AND type = ?2 AND end_us >= ?3 AND "
                                           "start_us <= ?4");
        near.Bind(1, camera).Bind(2, type).Bind(3, startUs - kSpanJoinUs).Bind(4, endUs + kSpanJoinUs);
        std::vector<int64_t> joined;
        while (near.Step() == SQLITE_ROW) {
            joined.push_back(near.Int(0));
            startUs = std::min(startUs, near.Int(1));
            endUs = std::max(endUs, near.Int(2));
            segments += near.Int(3);
        }
        // Ends the read before the table it reads from is changed below.
        near.Reset();
        // The common case, a segment after the last of its run: that run grows.
        if (joined.size() == 1) {
            Statement &grow = Cached(growRun, "UPDATE runs SET start_us = ?2, end_us = ?3, "
                                              "segments = ?4 WHERE id = ?1");
            if (!grow.Bind(1, joined[0]).Bind(2, startUs).Bind(3, endUs).Bind(4, segments).Run()) {
                why = Reason(db.get());
                return false;
            }
            return true;
        }
        // Reached with no run, or with several. For a join distance of 10, a segment 105 to 295
        // between runs 0 to 100 and 300 to 400 touches both: they are deleted, and one run 0 to
        // 400 takes their place, with the segments of both plus this one. With no run found,
        // nothing is deleted and the interval begins its own.
        Statement &drop = Cached(dropRun, "DELETE FROM runs WHERE id = ?1");
        for (const int64_t id : joined) {
            if (!drop.Bind(1, id).Run()) {
                why = Reason(db.get());
                return false;
            }
        }
        Statement &insert = Cached(insertRun, "INSERT INTO runs (camera, type, start_us, end_us, "
                                              "segments) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!insert.Bind(1, camera)
                 .Bind(2, type)
                 .Bind(3, startUs)
                 .Bind(4, endUs)
                 .Bind(5, segments)
                 .Run()) {
            why = Reason(db.get());
            return false;
        }
        return true;
    }

    // A statement prepared once for the connection's life, reset for its next use.
    Statement &Cached(std::unique_ptr<Statement> &slot, const char *sql) {
        // The SQL is looked at only when the slot is empty, so a slot must be used with the same
        // text each time.
        if (!slot) {
            slot = std::make_unique<Statement>(db.get(), sql);
        }
        slot->Reset();
        return *slot;
    }

    // A run as it stood before its segments were removed; its bounds tell RemakeRuns where to look
    // for those that are left.
    struct Run {
        int64_t id = 0;
        std::string camera;
        std::string type;
        int64_t startUs = 0;
        int64_t endUs = 0;
    };

    // The runs that hold the segments, each once; read before the segments go.
    std::vector<Run> RunsOf(std::span<const int64_t> ids) const {
        // A segment lies wholly within the run that counts it, so camera, type and both bounds are
        // enough to find it; no run id is kept with the segment. An id without a segment finds
        // nothing and is passed over.
        Statement find(db.get(), "SELECT r.id, r.camera, r.type, r.start_us, r.end_us FROM "
                                 "segments s JOIN runs r ON r.camera = s.camera AND r.type = "
                                 "s.type AND r.end_us >= s.end_us AND r.start_us <= s.start_us "
                                 "WHERE s.id = ?1");
        std::vector<Run> runs;
        for (const int64_t id : ids) {
            find.Reset();
            find.Bind(1, id);
            while (find.Step() == SQLITE_ROW) {
                const int64_t run = find.Int(0);
                // Several of the ids often share a run. Remaking it twice would join the second
                // round to the runs made by the first and count their segments double.
                if (std::none_of(runs.begin(), runs.end(),
                                 [run](const Run &known) { return known.id == run; })) {
                    runs.push_back({run, find.Text(1), find.Text(2), find.Int(3), find.Int(4)});
                }
            }
        }
        return runs;
    }

    // Once segments are gone: each run that held them made again from the segments left in it.
    bool RemakeRuns(const std::vector<Run> &runs, std::string &why) {
        Statement drop(db.get(), "DELETE FROM runs WHERE id = ?1");
        Statement left(db.get(), "SELECT start_us, end_us FROM segments INDEXED BY "
                                 "segments_by_camera WHERE camera = ?1 AND start_us >= ?2 AND "
                                 "start_us <= ?3 AND type = ?4 ORDER BY start_us");
        for (const Run &run : runs) {
            // The old run goes first; otherwise JoinRun would find it and grow it again, keeping
            // the old bounds and adding to the old count.
            if (!drop.Bind(1, run.id).Run()) {
                why = Reason(db.get());
                return false;
            }
            std::vector<std::array<int64_t, 3>> remade; // start, end, segments
            left.Reset();
            left.Bind(1, run.camera).Bind(2, run.startUs).Bind(3, run.endUs).Bind(4, run.type);
            while (left.Step() == SQLITE_ROW) {
                const int64_t startUs = left.Int(0);
                const int64_t endUs = left.Int(1);
                // If segments 0 to 100, 100 to 200 and 200 to 300 lose the middle one, the gap is
                // 100. With a join distance below that, two runs of one segment each remain;
                // otherwise it is one run, 0 to 300, with two segments. If no segment is left, the
                // run is simply gone.
                if (!remade.empty() && startUs - remade.back()[1] <= kSpanJoinUs) {
                    remade.back()[1] = std::max(remade.back()[1], endUs);
                    ++remade.back()[2];
                } else {
                    remade.push_back({startUs, endUs, 1});
                }
            }
            for (const auto &[startUs, endUs, segments] : remade) {
                if (!JoinRun(run.camera, run.type, startUs, endUs, segments, why)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Segments out of the catalog (into the garbage first when asked), their runs remade, in one
    // transaction.
    bool RemoveSegments(std::span<const int64_t> ids, bool toGarbage, std::string &why) {
        const std::lock_guard lock(mutex);
        Transaction transaction(db.get(), why);
        if (!transaction.Begun()) {
            return false;
        }
        // Must come before the deletion, because the runs are found through the rows of the
        // segments.
        const std::vector<Run> runs = RunsOf(ids);
        Statement keep(db.get(), "INSERT OR IGNORE INTO garbage (id, path) SELECT id, path FROM "
                                 "segments WHERE id = ?1");
        Statement drop(db.get(), "DELETE FROM segments WHERE id = ?1");
        for (const int64_t id : ids) {
            // The path is copied from the segment's row, so keep has to run before drop. An id
            // that is no longer in the catalog changes nothing and is not an error.
            if ((toGarbage && !keep.Bind(1, id).Run()) || !drop.Bind(1, id).Run()) {
                why = Reason(db.get());
                return false;
            }
        }
        return RemakeRuns(runs, why) && transaction.Commit(why);
    }

    // Fills ?1 to ?13 in the order of kSegmentColumns after the id, which the INSERT gives as NULL
    // so that SQLite assigns it.
    static void BindSegment(Statement &insert, const SegmentRow &row) {
        insert.Bind(1, row.camera)
            .Bind(2, row.disk)
            .Bind(3, row.path)
            .Bind(4, row.startUs)
            .Bind(5, row.endUs)
            .Bind(6, static_cast<int64_t>(row.bytes))
            .Bind(7, static_cast<int64_t>(row.frames))
            .Bind(8, static_cast<int64_t>(row.voiceFrames))
            .Bind(9, row.videoCodec)
            .Bind(10, row.audioCodec)
            .Bind(11, row.width)
            .Bind(12, row.height)
            .Bind(13, std::string(TypeText(row.type)));
    }

    // Inside the adding transaction: the longest segment's length, which the range search uses.
    bool WidenSpan(int64_t longest, std::string &why) {
        // The value is stored as text and is cast for the comparison, since as text "9" would rank
        // above "10". When the new length is not greater, no row matches and this still succeeds.
        Statement widen(db.get(), "UPDATE meta SET value = ?1 WHERE key = 'max_span_us' AND "
                                  "CAST(value AS INTEGER) < ?1");
        if (!widen.Ok() || !widen.Bind(1, longest).Run()) {
            why = Reason(db.get());
            return false;
        }
        return true;
    }

    // The statements run for every id, in one transaction.
    bool ForEachId(std::span<const int64_t> ids, std::initializer_list<const char *> sqls,
                   std::string &why) {
        // Takes the lock itself, so its caller must not hold it. A failure at any id leaves before
        // the commit, so the ids are handled together or not at all.
        const std::lock_guard lock(mutex);
        Transaction transaction(db.get(), why);
        if (!transaction.Begun()) {
            return false;
        }
        for (const char *sql : sqls) {
            Statement statement(db.get(), sql);
            if (!statement.Ok()) {
                why = Reason(db.get());
                return false;
            }
            for (const int64_t segmentId : ids) {
                if (!statement.Bind(1, segmentId).Run()) {
                    why = Reason(db.get());
                    return false;
                }
            }
        }
        return transaction.Commit(why);
    }

    // Guards the connection, the cached statements and ownId; mutable because the const readers
    // lock it too.
    mutable std::mutex mutex;
    Db db;
    // The id stored in meta, kept here so that Id needs no query.
    std::string ownId;
    // After the connection, so that they are finalised before it closes.
    std::unique_ptr<Statement> nearRuns, growRun, dropRun, insertRun;
};

std::unique_ptr<Catalog> OpenCatalog(const std::string &file, bool create, std::string &why) {
    sqlite3 *raw = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so its use by several threads
    // rests on the mutex of SqliteCatalog.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int opened = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // Takes the handle before the result is looked at: SQLite usually gives one even when opening
    // fails, and it must be closed as well.
    Db db(raw);
    if (opened != SQLITE_OK) {
        why = file + ": " + (raw != nullptr ? Reason(raw) : std::string("cannot be opened"));
        return nullptr;
    }
    // A lock held by another process is waited for up to five seconds before a statement fails as
    // busy.
    sqlite3_busy_timeout(raw, 5000);
    // Looked at before anything is written, so that another program's database stays as it is.
    const auto tables = TableCount(raw, why);
    if (!tables) {
        why = file + ": not a vlnet catalog (" + why + ")";
        return nullptr;
    }
    std::string reason;
    // The order matters. A file without tables gets its mode and schema first, as the journal mode
    // cannot be switched to WAL inside a transaction. A file with tables is checked before
    // SetConnection, which changes the file itself by setting WAL. Upgrade comes last, when the
    // version is known to be one it can handle.
    const bool ready = (*tables > 0 || (SetConnection(raw, reason) && MakeSchema(raw, reason))) &&
                       CheckCatalog(raw, reason) && SetConnection(raw, reason) &&
                       Upgrade(raw, reason);
    if (!ready) {
        why = file + ": " + reason;
        return nullptr;
    }
    auto id = MetaValue(raw, "id");
    return std::make_unique<SqliteCatalog>(std::move(db), id.value_or(""));
}

} // namespace

std::string CatalogPath(const std::string &firstDisk) {
    return (std::filesystem::path(firstDisk) / kCatalogFileName).string();
}

// Named by the segment's id alone. AUTOINCREMENT does not give an id out again, so a leftover
// picture cannot be taken for that of a later segment.
std::string ThumbnailPath(const std::string &catalogFolder, int64_t segmentId) {
    return (std::filesystem::path(catalogFolder) / kThumbnailFolder /
            (std::to_string(segmentId) + ".jpg"))
        .string();
}

std::unique_ptr<Catalog> Catalog::Open(const std::string &file, std::string &why) {
    return OpenCatalog(file, true, why);
}

// The file is opened without the create flag, so one that disappears after this check makes the
// opening fail instead of leaving a new catalog behind. An error while looking counts as no file.
std::unique_ptr<Catalog> Catalog::OpenExisting(const std::string &file, std::string &why) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        why = file + ": no catalog there";
        return nullptr;
    }
    return OpenCatalog(file, false, why);
}

namespace {

// Folds the database's log into its file and leaves it in rollback mode, so that the file alone
// is the whole database; refused while another connection has it open.
bool FoldLog(const std::string &file, std::string &why) {
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Db db(raw);
    if (opened != SQLITE_OK) {
        why = file + ": " + (raw != nullptr ? Reason(raw) : std::string("cannot be opened"));
        return false;
    }
    sqlite3_busy_timeout(raw, 2000);
    // Leaving WAL mode makes SQLite copy the log into the database and delete it, for which it
    // needs the file to itself. The statement is declared after the connection and so is finalised
    // before that closes.
    Statement mode(raw, "PRAGMA journal_mode = DELETE");
    const int stepped = mode.Step();
    if (stepped != SQLITE_ROW || mode.Text(0) != "delete") {
        // CatalogInUse and ReplaceCatalogFile recognise this case by the words "in use" in the
        // reason, so they must stay if the message is reworded.
        why = file + ": " +
              (stepped == SQLITE_BUSY || stepped == SQLITE_LOCKED
                   ? std::string("in use by another program (a running vlnet serve?)")
                   : Reason(raw));
        return false;
    }
    return true;
}

} // namespace

// True only when another connection holds the database. A missing file, or one that cannot be
// folded for another reason, gives false and leaves why as it was. The test is not a mere look: on
// success the file has left WAL mode.
bool CatalogInUse(const std::string &file, std::string &why) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return false;
    }
    // Folding the log needs the only connection; the next opening puts it back in WAL mode.
    std::string reason;
    if (!FoldLog(file, reason) && reason.find("in use") != std::string::npos) {
        why = reason;
        return true;
    }
    return false;
}

bool ReplaceCatalogFile(const std::string &newFile, const std::string &file, std::string &why) {
    // Only the one file is renamed below, so what is still in its log would stay behind under the
    // old name. The connection that built the new file must be closed by now, or this is refused.
    if (!FoldLog(newFile, why)) {
        return false;
    }
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        // The old one's log must not outlive it: it would be read into the new file. One that
        // is still in use stops the replacement; one that is broken (why it is rebuilt) is
        // simply replaced.
        std::string reason;
        if (!FoldLog(file, reason) && reason.find("in use") != std::string::npos) {
            why = reason;
            return false;
        }
    }
    // Needed for a broken old file, whose log FoldLog could not clear. A file that is not there is
    // no error for remove, so the usual case passes straight through.
    for (const char *suffix : {"-wal", "-shm"}) {
        std::filesystem::remove(file + suffix, error);
        if (error) {
            why = file + suffix + ": " + error.message();
            return false;
        }
    }
    // Done last, so that the old catalog stays in its place if an earlier step fails. Both names
    // should be on one file system, since a rename does not cross from one to another.
    std::filesystem::rename(newFile, file, error);
    if (error) {
        why = newFile + ": " + error.message();
        return false;
    }
    // A bare file name has an empty parent path and means the current folder. A failure here comes
    // after the rename, so the function can return false with the new file already in place.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    return SyncFolder(folder.empty() ? std::string(".") : folder.string(), why);
}

} // namespace vlnet::archive
