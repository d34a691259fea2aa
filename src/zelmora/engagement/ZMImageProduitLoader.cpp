#include "zelmora/engagement/ZMImageProduitLoader.h"

#include <mutex>
#include <system_error>

#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/platform/UserDefaults.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {

namespace {

constexpr const char* kSavedImageKeys = "ZMSaveImageKey";
constexpr const char* kFolderName = "ZMSavedImages";

}  // namespace

const std::shared_ptr<ZMImageProduitLoader>& ZMImageProduitLoader::sharedLoader() {
    static std::once_flag once;
    // Leaked on purpose: a download finishing during exit may still reach it.
    static std::shared_ptr<ZMImageProduitLoader>* loader = nullptr;
    std::call_once(once,
                   [] { loader = new std::shared_ptr<ZMImageProduitLoader>(new ZMImageProduitLoader()); });
    return *loader;
}

ZMImageProduitLoader::ZMImageProduitLoader() {
    Value stored = platform::UserDefaults::standard().object(kSavedImageKeys);
    if (const Array* keys = stored.asArray()) {
        listImageKey_.reserve(keys->size());
        for (const Value& key : *keys)
            listImageKey_.push_back(key.textValue());
    }

    paths_ = {platform::HomeFolder::caches()};
    documentsDirectory_ = paths_.front() / kFolderName;

    std::error_code error;
    // Anything already standing there counts, even a dangling link.
    if (std::filesystem::symlink_status(documentsDirectory_, error).type() ==
        std::filesystem::file_type::not_found) {
        // A folder that cannot be made shows up later as failed writes.
        std::filesystem::create_directories(documentsDirectory_, error);
        w(documentsDirectory_);
    }
    platform::removeStaleTemporaryFiles(documentsDirectory_);
}

std::filesystem::path ZMImageProduitLoader::fileForKey(const std::string& key) const {
    return documentsDirectory_ / (key + ".png");
}

bool ZMImageProduitLoader::isImageExistForKey(const std::string& key) const {
    std::error_code error;
    return std::filesystem::exists(fileForKey(key), error);
}

std::optional<std::string> ZMImageProduitLoader::imageForKey(const std::string& key) const {
    std::filesystem::path file = fileForKey(key);
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return std::nullopt;
    return file.string();
}

void ZMImageProduitLoader::addImageWithData(const Bytes& data, const std::string& key) {
    if (listImageKey_.size() >= kMaxImageCount) {
        std::error_code ignored;
        std::filesystem::remove(fileForKey(listImageKey_.front()), ignored);
        listImageKey_.erase(listImageKey_.begin());
    }

    const std::filesystem::path file = fileForKey(key);
    if (!platform::writeStoredFile(file,
                                   std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
        return;

    listImageKey_.push_back(key);
    Array keys;
    keys.reserve(listImageKey_.size());
    for (const std::string& each : listImageKey_)
        keys.emplace_back(each);
    platform::UserDefaults::standard().set(kSavedImageKeys, Value(std::move(keys)));
    w(file);
}

bool ZMImageProduitLoader::w(const std::filesystem::path& item) {
    return ZMWSManager::addSkipBackupAttributeToItemAtURL(item);
}

}  // namespace zelmora
