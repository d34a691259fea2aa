#include "Inputs.h"

#include <map>

#include "zelmora/platform/Json.h"

namespace zelmora::bench {

namespace {

// About 330 bytes of JSON.
Value record(int i) {
    return Dictionary{{"id", i},
                      {"title", "Offre spéciale numéro " + std::to_string(i)},
                      {"url", "https://zelmora.test/sdk/ad?campaign=" + std::to_string(i * 7)},
                      {"active", i % 2 == 0},
                      {"ratio", i * 0.125},
                      {"tags", Array{"promo", "été", "mobile"}},
                      {"conf", Dictionary{{"TIMEOUT", 30}, {"delay", 2.5}, {"retry", Value()}}}};
}

std::string makeServiceAnswer(std::size_t bytes) {
    Array records;
    std::size_t size = 2;
    for (int i = 0; size < bytes; ++i) {
        records.push_back(record(i));
        size += platform::encodeJson(records.back())->size() + 1;
    }
    return *platform::encodeJson(Dictionary{{"answers", std::move(records)}});
}

}  // namespace

const std::string& configurationAnswer() {
    static const std::string kAnswer = R"({
  "conf": {
    "TIMEOUT": 30,
    "ANALYTICS_KEY": "demo-analytics",
    "COMPONENTS": {
      "Dialog": {"active": true, "delay": 3},
      "Note": {
        "active": true,
        "delay": 9,
        "conf": {
          "isActive": "1",
          "firstTime": "0",
          "frequency": "3",
          "txtNote": "Vous aimez Zelmora Demo ? Donnez-lui une note !",
          "txtBtnNoterPlusTard": "Plus tard",
          "txtBtnNoter": "Noter",
          "txtBtnNoterJamais": "Ne plus demander",
          "urlNote": "https://demo.zelmora.test/static/rate.html",
          "urlNoteiOS7": "https://demo.zelmora.test/static/rate.html"
        }
      },
      "Device": {"active": true},
      "Location": {"active": false, "delay": 0},
      "Ad": {"active": true, "delay": 1},
      "Poll": {"active": true, "delay": 6},
      "Push": {"active": true},
      "Crash": {"active": true},
      "Online": {"active": true, "display": "screen", "retryafter": 5},
      "NetworkQuality": {"active": true},
      "Stat": {"active": true}
    }
  }
})";
    return kAnswer;
}

const std::string& serviceAnswer(std::size_t bytes) {
    static std::map<std::size_t, std::string> made;
    auto it = made.find(bytes);
    if (it == made.end()) {
        it = made.emplace(bytes, makeServiceAnswer(bytes)).first;
    }
    return it->second;
}

}  // namespace zelmora::bench
