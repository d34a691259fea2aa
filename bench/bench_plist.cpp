#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "Inputs.h"
#include "zelmora/platform/Clock.h"
#include "zelmora/platform/PropertyList.h"
#include "zelmora/platform/RequestArchive.h"
#include "zelmora/platform/UrlRequest.h"

namespace {

using zelmora::Array;
using zelmora::Dictionary;
using zelmora::Value;

// A full call journal: 15 records, each an archived request, its answer, its code and its two times.
Value journal() {
    Array records;
    for (int i = 0; i < 15; ++i) {
        zelmora::platform::UrlRequest request("https://sdk-demo.zelmora.test/v4/sdk/ad/?page=" +
                                              std::to_string(i));
        request.setHttpMethod("POST");
        request.setHeaderField("Accept", "application/json");
        request.setHeaderField("X-ZM-DeviceUID", "0123456789abcdef0123456789abcdef");
        request.setHeaderField("X-ZM-Key", "demo-key");
        const std::string body = "lat=48.85&lng=2.35&name=caf%C3%A9+" + std::to_string(i);
        request.setBody(zelmora::Bytes(body.begin(), body.end()));
        records.push_back(Dictionary{{"request", zelmora::platform::archiveRequest(request)},
                                     {"result", zelmora::bench::configurationAnswer()},
                                     {"responseCode", "200"},
                                     {"timestamp_start", zelmora::platform::sixDecimals(1.7e9 + i)},
                                     {"timestamp_end", zelmora::platform::sixDecimals(1.7e9 + i + 0.25)}});
    }
    return records;
}

const std::string& journalXml() {
    static const std::string kXml = *zelmora::platform::encodeXmlPropertyList(journal());
    return kXml;
}

void plistWriteProject(benchmark::State& state) {
    const Value records = journal();
    for (auto _ : state) {
        auto xml = zelmora::platform::encodeXmlPropertyList(records);
        benchmark::DoNotOptimize(xml);
    }
}

// libplist writing the same tree, already built.
void plistWriteReference(benchmark::State& state) {
    plist_t tree = nullptr;
    plist_from_xml(journalXml().c_str(), static_cast<std::uint32_t>(journalXml().size()), &tree);
    for (auto _ : state) {
        char* xml = nullptr;
        std::uint32_t length = 0;
        plist_to_xml(tree, &xml, &length);
        std::string text(xml, length);
        plist_to_xml_free(xml);
        benchmark::DoNotOptimize(text);
    }
    plist_free(tree);
}

void plistReadProject(benchmark::State& state) {
    const std::string& xml = journalXml();
    for (auto _ : state) {
        auto value = zelmora::platform::decodePropertyList(xml);
        if (!value) {
            state.SkipWithError("not decoded");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}

// libplist reading the same text into its own tree.
void plistReadReference(benchmark::State& state) {
    const std::string& xml = journalXml();
    for (auto _ : state) {
        plist_t tree = nullptr;
        plist_from_xml(xml.c_str(), static_cast<std::uint32_t>(xml.size()), &tree);
        if (tree == nullptr) {
            state.SkipWithError("not parsed");
            break;
        }
        plist_free(tree);
    }
}

BENCHMARK(plistWriteProject)->Name("plist_write_journal/project");
BENCHMARK(plistWriteReference)->Name("plist_write_journal/reference");
BENCHMARK(plistReadProject)->Name("plist_read_journal/project");
BENCHMARK(plistReadReference)->Name("plist_read_journal/reference");

}  // namespace
