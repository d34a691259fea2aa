#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelmora/platform/Value.h"

namespace zelmora {

// The image cache: downloaded pictures kept as files under Caches/"ZMSavedImages", at most 200 of them,
// keyed by the MD5 of the picture's address. The keys live in the user defaults under "ZMSaveImageKey" in the
// order they were added; the oldest goes first. Main thread only, apart from the creation of the shared one.
class ZMImageProduitLoader {
  public:
    static constexpr std::size_t kMaxImageCount = 200;

    // The single cache, created by the first call under a lock; it lives until the process ends.
    static const std::shared_ptr<ZMImageProduitLoader>& sharedLoader();

    // Reads the stored key list and makes the cache folder (marked excluded from backup) when it is missing.
    ZMImageProduitLoader();
    ZMImageProduitLoader(const ZMImageProduitLoader&) = delete;
    ZMImageProduitLoader& operator=(const ZMImageProduitLoader&) = delete;

    // Whether the key's file exists; the key list is neither read nor reordered.
    bool isImageExistForKey(const std::string& key) const;
    // The full path of the key's file ("<folder>/<key>.png") when it exists.
    std::optional<std::string> imageForKey(const std::string& key) const;
    // Stores the bytes as received under the key, evicting the oldest key first when the cache is full.
    void addImageWithData(const Bytes& data, const std::string& key);
    // Marks the item excluded from backup; a failure is logged whatever the log level.
    bool w(const std::filesystem::path& item);

    const std::vector<std::string>& listImageKey() const { return listImageKey_; }
    void setListImageKey(std::vector<std::string> listImageKey) { listImageKey_ = std::move(listImageKey); }

    const std::vector<std::filesystem::path>& paths() const { return paths_; }
    const std::filesystem::path& documentsDirectory() const { return documentsDirectory_; }

  private:
    std::string fileForKey(const std::string& key) const;
    // Stores the whole list under "ZMSaveImageKey" after a successful add. The stored list is normally the
    // one before this add: it takes the same step in place, sparing a copy of 200 keys per add. Anything else
    // (a failed write since, another writer) is replaced whole.
    void storeKeys(bool evicted) const;
    // Whether the stored keys were the list before this add; they then are the list now.
    bool advanceStoredKeys(Array& stored, bool evicted) const;

    std::vector<std::string> listImageKey_;
    std::vector<std::filesystem::path> paths_;
    std::filesystem::path documentsDirectory_;
};

}  // namespace zelmora
