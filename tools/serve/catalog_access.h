// The recorder's catalog as the gateway reads it: DISK/vlnet-catalog.db beside the first record
// disk, opened when first asked for and kept open (SQLite's WAL lets it be read beside the
// recorder that writes it). While there is none, every ask says so, and looks again, so a catalog
// the recorder makes later is found without a restart.
//
// Threads: the workers (opening and the queries block); the catalog locks its own calls.
#pragma once

#include "archive/catalog.h"

#include <memory>
#include <mutex>
#include <string>

namespace vlnet::serve {

class CatalogAccess {
public:
    // `firstDisk` empty: no record disk is configured, so there is never a catalog.
    explicit CatalogAccess(std::string firstDisk);

    // The catalog; nothing, with the reason for the page, when there is none (yet).
    std::shared_ptr<const archive::Catalog> Get(std::string &why);
    // The folder that holds the catalog and its thumbnails; empty without a disk.
    const std::string &Folder() const { return folder_; }

private:
    const std::string folder_;
    std::mutex lock_; // guards catalog_
    std::shared_ptr<const archive::Catalog> catalog_;
};

} // namespace vlnet::serve
