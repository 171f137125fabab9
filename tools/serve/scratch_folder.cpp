/*
 * Makes the scratch folder when the first file is asked for and hands out numbered names in it,
 * with one lock held through each method so that workers asking at once share one folder and get
 * different numbers.
 */
#include "tools/serve/scratch_folder.h"

#include "tools/serve/host_system.h"

namespace vlnet::serve {

std::string ScratchFolder::NewFile(const char *kind, const char *extension, std::string &why) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (folder_.empty()) {
        std::error_code error;
        const std::filesystem::path base =
            base_.empty() ? std::filesystem::temp_directory_path(error) : base_;
        if (error) {
            why = "no temporary folder: " + error.message();
            return {};
        }
        folder_ = MakeScratchFolder(base, "serve", why);
        if (folder_.empty()) {
            return {};
        }
    }
    // Only a name is made, not the file. The extension brings its own dot: "export" and ".mp4"
    // give "export-1.mp4" at first.
    return (std::filesystem::path(folder_) /
            (std::string(kind) + "-" + std::to_string(++files_) + extension))
        .string();
}

void ScratchFolder::Remove() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        // With the name cleared, a second call, such as the destructor's, does nothing.
        folder_.clear();
    }
}

std::string ScratchFolder::Folder() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return folder_;
}

} // namespace vlnet::serve
