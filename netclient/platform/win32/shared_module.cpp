/*
 * Loads DLLs and finds their symbols behind untyped handles. A lookup tries the module itself
 * first and then walks its import table in memory, so one handle also reaches the libraries it was
 * linked with. The handle must still be open during a lookup, because the walk reads the mapped
 * image.
 */
#include "platform/shared_module.h"

#include <windows.h>

#include <cstdint>

namespace vlnet {
namespace {

HMODULE Handle(void *module) { return static_cast<HMODULE>(module); }

// GetProcAddress looks in one module only: the modules named in its import table are searched
// next (they are loaded, since the module is).
void *ImportedSymbol(HMODULE module, const char *name) {
    // An HMODULE is the address at which the image is mapped, so the table's relative addresses
    // become pointers by adding them to base.
    const auto *base = reinterpret_cast<const uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (nt->Signature != IMAGE_NT_SIGNATURE || imports.VirtualAddress == 0) {
        return nullptr;
    }
    // The descriptor array has no count; an entry of zeros ends it. Only direct imports are
    // searched, not the imports of those modules.
    for (const auto *entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        // This takes no reference on the dependency, so there is nothing to release; the importing
        // module keeps it loaded.
        HMODULE dependency = GetModuleHandleA(reinterpret_cast<const char *>(base + entry->Name));
        if (dependency == nullptr) {
            continue;
        }
        if (FARPROC found = GetProcAddress(dependency, name)) {
            return reinterpret_cast<void *>(found);
        }
    }
    return nullptr;
}

} // namespace

std::string SharedModuleFile(const std::string &name, int major) {
    return name + "-" + std::to_string(major) + ".dll";
}

void *OpenSharedModule(const std::string &file) { return LoadLibraryA(file.c_str()); }

bool SharedModuleLoaded(const std::string &file) {
    return GetModuleHandleA(file.c_str()) != nullptr;
}

void *SharedModuleSymbol(void *module, const char *name) {
    if (FARPROC found = GetProcAddress(Handle(module), name)) {
        return reinterpret_cast<void *>(found);
    }
    return ImportedSymbol(Handle(module), name);
}

// FreeLibrary returns nonzero on success, the reverse of the 0 that callers expect.
int CloseSharedModule(void *module) { return FreeLibrary(Handle(module)) != 0 ? 0 : -1; }

} // namespace vlnet
