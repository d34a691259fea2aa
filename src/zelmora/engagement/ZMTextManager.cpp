#include "zelmora/engagement/ZMTextManager.h"

#include <system_error>

#include "zelmora/platform/Bundle.h"
#include "zelmora/platform/Device.h"
#include "zelmora/platform/HomeFolder.h"
#include "zelmora/platform/Json.h"
#include "zelmora/platform/Log.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/service/ServiceFiles.h"
#include "zelmora/service/ZMWSManager.h"

namespace zelmora {

namespace {

constexpr const char* kRefreshPath = "sdk/textmanager";
constexpr const char* kCheckFileFromServer = "checkFileFromServer";
constexpr std::size_t kMaxLanguageCodeLength = 64;

std::string fileNameForLanguage(std::string_view lang) {
    std::string name = "zlmr_strings_";
    name += lang;
    name += ".json";
    return name;
}

// The default file, decoded; nothing when it cannot be read or decoded.
std::optional<Value> readDefaultFile(const std::filesystem::path& path) {
    std::optional<std::string> text = platform::readStoredFile(path);
    if (!text)
        return std::nullopt;
    // The decoder refuses text that is not UTF-8.
    return platform::decodeJson(*text);
}

}  // namespace

const std::shared_ptr<ZMTextManager>& ZMTextManager::sharedInstance() {
    // Made once even when threads race to a first look-up; leaked on purpose, so that a look-up from another
    // thread during exit still finds it.
    static const std::shared_ptr<ZMTextManager>* instance =
        new std::shared_ptr<ZMTextManager>(new ZMTextManager());
    return *instance;
}

bool ZMTextManager::isUsableLanguageCode(std::string_view lang) {
    if (lang.size() > kMaxLanguageCodeLength)
        return false;
    for (char c : lang) {
        const bool usable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_';
        if (!usable)
            return false;
    }
    return true;
}

std::filesystem::path ZMTextManager::savedFolder() {
    return platform::HomeFolder::caches() / kSavedFolderName;
}

void ZMTextManager::setDefaultTextDictionary(const std::optional<std::string>& lang) {
    const auto& manager = sharedInstance();
    std::optional<std::string> code = lang;
    // The code becomes part of a file name in the Caches folder: one that could lead out of it is ignored.
    if (code && !isUsableLanguageCode(*code)) {
        if (myDebugFull)
            platform::logf("%s Code de langue inutilisable %s, ignoré",
                           "ZMTextManager::setDefaultTextDictionary", Value(*code).description().c_str());
        code.reset();
    }

    const std::string deviceLanguage = platform::Device::languageCode();
    if (code)
        manager->setFileName(fileNameForLanguage(*code));

    // Each start adds its own refresh; none replaces an earlier one.
    std::string refreshLanguage = code ? *code : deviceLanguage;
    platform::RunLoop::main().performAfter(
        kRefreshDelay,
        [language = std::move(refreshLanguage)] { sharedInstance()->checkFileFromServer(language); },
        manager.get(), kCheckFileFromServer);

    manager->loadTable();
}

void ZMTextManager::loadTable() {
    constexpr const char* kName = "ZMTextManager::setDefaultTextDictionary";
    std::optional<Value> loaded;
    platform::removeStaleTemporaryFiles(savedFolder());
    const std::filesystem::path saved = savedFolder() / fileName_;
    // A saved copy that cannot be read at all counts as none (the reader says so), so the default file
    // stands in until the next refresh writes the copy again.
    if (service_files::fileExists(saved))
        loaded = platform::readKeptPropertyList(saved);
    if (loaded) {
        if (myDebugFull)
            platform::logf("%s Utilisation du fichier en ligne %s", kName, fileName_.c_str());
    } else {
        const auto defaultFile = platform::Bundle::main().pathForAuxiliaryExecutable(fileName_);
        if (!defaultFile) {
            if (myDebugFull)
                platform::logf("%s Impossible de charger le fichier", kName);
            return;
        }
        if (myDebugFull)
            platform::logf("%s Utilisation du fichier local %s", kName, fileName_.c_str());
        loaded = readDefaultFile(*defaultFile);
    }

    Dictionary* table = loaded ? loaded->asDictionary() : nullptr;
    if (table == nullptr) {
        if (myDebugFull)
            platform::logf("%s Impossible de charger le fichier", kName);
        return;
    }
    std::string description;
    if (myDebugFull)
        description = loaded->description();
    {
        std::lock_guard lock(tableMutex_);
        textDictionary_ = std::move(*table);
    }
    if (myDebugFull)
        platform::logf("%s jsonDictionary - %s", kName, description.c_str());
}

void ZMTextManager::checkFileFromServer(const std::string& lang) {
    Dictionary query;
    query.set("lang", lang);
    auto call = std::make_shared<ZMWSSDKManager>();
    call->initWithRest(kRefreshPath, weak_from_this(), std::move(query), kRefreshTag);
    call->setDesactiveCache(true);
    call->start();
}

void ZMTextManager::zmwsFailedDownload(ZMWSManager& /*call*/) {
    // With the cache off a failure carries no answer, whatever its kind.
    if (myDebugFull)
        platform::logf("%s Impossible de charger le fichier récupéré du serveur",
                       "ZMTextManager::zmwsFailedDownload");
    if (auto listener = delegate(); listener && listener->respondsToFailedDownload())
        listener->textManagerFailedDownload();
}

void ZMTextManager::zmwsFinishedDownload(ZMWSManager& call) {
    const Dictionary* answer = call.result().asDictionary();
    if (answer == nullptr) {
        if (myDebugFull)
            platform::logf("%s Impossible de charger le fichier récupéré du serveur",
                           "ZMTextManager::zmwsFinishedDownload");
        if (auto listener = delegate(); listener && listener->respondsToFailedDownload())
            listener->textManagerFailedDownload();
        return;
    }

    const std::filesystem::path folder = savedFolder();
    if (!service_files::itemExists(folder)) {
        std::error_code ignored;
        // A folder that cannot be made shows up as a failed write below.
        std::filesystem::create_directories(folder, ignored);
        addSkipBackupAttributeToItemAtURL(folder);
    }
    const std::filesystem::path file = folder / fileName_;
    // A refused answer (one holding a null) or a failed write leaves the earlier copy as it was.
    if (platform::writePropertyListFile(file, call.result()))
        addSkipBackupAttributeToItemAtURL(file);

    Dictionary fresh = *answer;
    {
        std::lock_guard lock(tableMutex_);
        textDictionary_ = std::move(fresh);
    }
    if (auto listener = delegate(); listener && listener->respondsToFinishedDownload())
        listener->textManagerFinishedDownload();
}

bool ZMTextManager::addSkipBackupAttributeToItemAtURL(const std::filesystem::path& item) const {
    return ZMWSManager::addSkipBackupAttributeToItemAtURL(item);
}

std::string ZMTextManager::stringForKey(const std::string& key) {
    return sharedInstance()->stringForKeyForCall(key);
}

std::string ZMTextManager::stringForKeyForCall(const std::string& key) const {
    std::lock_guard lock(tableMutex_);
    const Value* value = textDictionary_.find(key);
    if (value == nullptr)
        return key;
    if (const std::string* text = value->asText())
        return *text;
    // The callers put the text on screen: a number reads as itself, anything else as the default text.
    if (value->isNumber())
        return value->textValue();
    return key;
}

std::int64_t ZMTextManager::numberOfKeys() {
    return sharedInstance()->numberOfKeysForCall();
}

std::int64_t ZMTextManager::numberOfKeysForCall() const {
    std::lock_guard lock(tableMutex_);
    return static_cast<std::int64_t>(textDictionary_.size());
}

void ZMTextManager::clearRemoteFileFromDiskForLang(const std::optional<std::string>& lang) {
    constexpr const char* kName = "ZMTextManager::clearRemoteFileFromDiskForLang";
    if (!lang)
        return;
    const auto& manager = sharedInstance();
    const std::filesystem::path folder = savedFolder();
    if (!service_files::fileExists(folder / manager->fileName()))
        return;
    // The code names the file to remove: one that could reach outside the folder removes nothing.
    if (!isUsableLanguageCode(*lang)) {
        if (myDebugFull)
            platform::logf("%s Code de langue inutilisable %s, rien n'est supprimé", kName,
                           Value(*lang).description().c_str());
        return;
    }
    const std::filesystem::path file = folder / fileNameForLanguage(*lang);
    if (!service_files::fileExists(file))
        return;
    std::error_code error;
    std::filesystem::remove(file, error);
    if (!myDebugFull)
        return;
    if (error)
        platform::logf("%s Error occured to delete file with lang : %s - %s", kName, lang->c_str(),
                       error.message().c_str());
    else
        platform::logf("%s File deleted for lang : %s", kName, lang->c_str());
}

Dictionary ZMTextManager::textDictionary() const {
    std::lock_guard lock(tableMutex_);
    return textDictionary_;
}

void ZMTextManager::setTextDictionary(Dictionary table) {
    std::lock_guard lock(tableMutex_);
    textDictionary_ = std::move(table);
}

}  // namespace zelmora
