# A Release library built for size where speed does not matter: the host links it whole, and -O3 everywhere
# made it more than three times larger. The hot codecs stay fast. Each function and datum in a section of its
# own, so a host that links with --gc-sections drops what it does not call.
target_compile_options(zelmora PRIVATE $<$<CONFIG:Release>:-Os> -ffunction-sections -fdata-sections)
set(ZELMORA_HOT_SOURCES
    platform/Json.cpp platform/Value.cpp platform/Utf8.cpp platform/PropertyList.cpp telemetry/SocketFrames.cpp
    service/ZMBase64.cpp service/ZMMD5Addition.cpp service/URLEncode.cpp service/Cryptage.cpp service/Zip.cpp
    platform/XmlPropertyListWriter.cpp platform/RequestArchive.cpp service/CallJournal.cpp
    engagement/ZMImageProduitLoader.cpp platform/UserDefaults.cpp platform/Digest.cpp platform/StoredFile.cpp)
list(TRANSFORM ZELMORA_HOT_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/zelmora/)
# Source options come after the target's, so -O3 wins over -Os for these.
set_source_files_properties(${ZELMORA_HOT_SOURCES}
                            PROPERTIES COMPILE_OPTIONS $<$<CONFIG:Release>:-O3>)
