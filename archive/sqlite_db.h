// A small wrapper of SQLite's C interface for the catalog: the connection closed with its owner,
// a statement finalised with its scope, a transaction rolled back unless committed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vlnet::archive::sqlite {

struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

inline std::string Reason(sqlite3 *db) {
    return sqlite3_errmsg(db);
}

class Statement {
public:
    Statement(sqlite3 *db, std::string_view sql) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement,
                               nullptr) != SQLITE_OK) {
            statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool Ok() const { return statement != nullptr; }
    Statement &Bind(int index, int64_t value) {
        sqlite3_bind_int64(statement, index, value);
        return *this;
    }
    Statement &Bind(int index, const std::string &value) {
        sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return statement != nullptr ? sqlite3_step(statement) : SQLITE_ERROR; }
    // Runs a statement that returns no rows; false on an error.
    bool Run() {
        const int result = Step();
        sqlite3_reset(statement);
        return result == SQLITE_DONE;
    }
    void Reset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    int64_t Int(int column) const { return sqlite3_column_int64(statement, column); }
    // Whether the column's text is the one that starts with `first` (no copy made).
    bool StartsWith(int column, char first) const {
        const auto *text = sqlite3_column_text(statement, column);
        return text != nullptr && text[0] == static_cast<unsigned char>(first);
    }
    std::string Text(int column) const {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        return text != nullptr ? std::string(text, sqlite3_column_bytes(statement, column))
                               : std::string();
    }

private:
    sqlite3_stmt *statement = nullptr;
};

inline bool Execute(sqlite3 *db, const char *sql, std::string &why) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        return true;
    }
    why = message != nullptr ? message : Reason(db);
    sqlite3_free(message);
    return false;
}

// BEGIN IMMEDIATE (the write lock at once, so that a busy writer is waited for here and not at
// the commit); rolled back unless committed.
class Transaction {
public:
    Transaction(sqlite3 *connection, std::string &why) : db(connection) {
        begun = Execute(connection, "BEGIN IMMEDIATE", why);
    }
    ~Transaction() {
        if (begun && !committed) {
            std::string ignored;
            Execute(db, "ROLLBACK", ignored);
        }
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool Begun() const { return begun; }
    bool Commit(std::string &why) {
        committed = Execute(db, "COMMIT", why);
        return committed;
    }

private:
    sqlite3 *db;
    bool begun = false;
    bool committed = false;
};

} // namespace vlnet::archive::sqlite
