#include "zelmora/engagement/ZMImageProduitLoader.h"

#include <cstdio>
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

std::string ZMImageProduitLoader::fileForKey(const std::string& key) const {
    // Joined as text: a path join would let a key that starts with "/" name a file outside the folder.
    std::string file;
    file.reserve(documentsDirectory_.native().size() + key.size() + 5);
    file += documentsDirectory_.native();
    file += '/';
    file += key;
    file += ".png";
    return file;
}

bool ZMImageProduitLoader::isImageExistForKey(const std::string& key) const {
    std::error_code error;
    return std::filesystem::exists(fileForKey(key), error);
}

std::optional<std::string> ZMImageProduitLoader::imageForKey(const std::string& key) const {
    std::string file = fileForKey(key);
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return std::nullopt;
    return file;
}

void ZMImageProduitLoader::addImageWithData(const Bytes& data, const std::string& key) {
    const bool evicting = listImageKey_.size() >= kMaxImageCount;
    if (evicting) {
        // A file, or an empty folder, as std::filesystem::remove would; a failure is ignored.
        std::remove(fileForKey(listImageKey_.front()).c_str());
        listImageKey_.erase(listImageKey_.begin());
    }

    const std::filesystem::path file = fileForKey(key);
    if (!platform::writeStoredFile(file,
                                   std::string_view(reinterpret_cast<const char*>(data.data()), data.size())))
        return;

    listImageKey_.push_back(key);
    storeKeys(evicting);
    w(file);
}

void ZMImageProduitLoader::storeKeys(bool evicted) const {
    platform::UserDefaults::standard().update(kSavedImageKeys, [this, evicted](Value& stored) {
        Array* keys = stored.asArray();
        if (keys != nullptr && advanceStoredKeys(*keys, evicted))
            return;
        Array whole;
        whole.reserve(listImageKey_.size());
        for (const std::string& each : listImageKey_)
            whole.emplace_back(each);
        stored = Value(std::move(whole));
    });
}

bool ZMImageProduitLoader::advanceStoredKeys(Array& stored, bool evicted) const {
    // One pass that checks each stored key against the list and moves it one place up when the first went.
    const std::size_t kept = listImageKey_.size() - 1;
    const std::size_t from = evicted ? 1 : 0;
    if (stored.size() != kept + from || (evicted && !stored.front().isText()))
        return false;
    for (std::size_t i = 0; i < kept; ++i) {
        std::string* text = stored[i + from].asText();
        if (text == nullptr || *text != listImageKey_[i])
            return false;
        if (evicted)
            *stored[i].asText() = std::move(*text);
    }
    if (evicted)
        *stored.back().asText() = listImageKey_.back();
    else
        stored.emplace_back(listImageKey_.back());
    return true;
}

bool ZMImageProduitLoader::w(const std::filesystem::path& item) {
    return ZMWSManager::addSkipBackupAttributeToItemAtURL(item);
}

}  // namespace zelmora
