/*
 * Opens the catalog on demand under a lock and hands out shared ownership of that one instance, so
 * a caller can go on using it after the lock is released.
 */
#include "tools/serve/catalog_access.h"

namespace vlnet::serve {

CatalogAccess::CatalogAccess(std::string firstDisk) : folder_(std::move(firstDisk)) {}

std::shared_ptr<const archive::Catalog> CatalogAccess::Get(std::string &why) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (catalog_) {
        return catalog_;
    }
    if (folder_.empty()) {
        why = "no catalog: no record disk is configured (disk = DIR, or --disk DIR)";
        return nullptr;
    }
    std::string reason;
    catalog_ = archive::Catalog::OpenExisting(archive::CatalogPath(folder_), reason);
    if (!catalog_) {
        // Set only on failure; callers test the returned pointer.
        why = "no catalog of recordings beside the first record disk: " + reason;
    }
    return catalog_;
}

} // namespace vlnet::serve
