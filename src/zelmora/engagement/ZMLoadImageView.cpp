#include "zelmora/engagement/ZMLoadImageView.h"

#include <atomic>
#include <utility>

#include "zelmora/engagement/ZMImageProduitLoader.h"
#include "zelmora/platform/RunLoop.h"
#include "zelmora/platform/StoredFile.h"
#include "zelmora/service/ZMMD5Addition.h"

namespace zelmora {

namespace {

// The side of a spinner made for a view that has none.
constexpr double kSpinnerSide = 20;

}  // namespace

struct ZMLoadImageView::Download {
    explicit Download(std::shared_ptr<ZMLoadImageView> owner, std::string address)
        : view(std::move(owner)), urlString(std::move(address)) {
        platform::RunLoop::main().beginExternalWork();
    }
    ~Download() { endExternalWork(); }

    // Once per transfer: after its completion is posted, or when the task is suspended for good (a suspended
    // task never delivers, and the main loop's manual clock must not wait for it).
    void endExternalWork() {
        if (!workEnded.exchange(true))
            platform::RunLoop::main().endExternalWork();
    }

    // Main thread only. Keeps the view alive while the transfer runs; let go when the task is suspended, so
    // that the task never delivers to the view.
    std::shared_ptr<ZMLoadImageView> view;
    const std::string urlString;
    std::atomic<bool> workEnded{false};
};

std::shared_ptr<ZMLoadImageView> ZMLoadImageView::initWithFrame(platform::Rect frame) {
    std::shared_ptr<ZMLoadImageView> view(new ZMLoadImageView(frame));
    auto spinner = view->makeSpinner();
    const platform::Size size = spinner->frame().size;
    const platform::Rect bounds = view->bounds();
    spinner->setFrame({{bounds.width() / 2 - size.width / 2, bounds.height() / 2 - size.height / 2}, size});
    view->spinner_ = spinner;
    view->addSubview(spinner);
    return view;
}

std::shared_ptr<platform::ActivityIndicatorView> ZMLoadImageView::makeSpinner() const {
    auto spinner = platform::ActivityIndicatorView::create(platform::ActivityIndicatorStyle::Gray);
    spinner->setAutoresizingMask(platform::kFlexibleLeftMargin | platform::kFlexibleRightMargin |
                                 platform::kFlexibleTopMargin | platform::kFlexibleBottomMargin);
    spinner->setHidesWhenStopped(true);
    return spinner;
}

void ZMLoadImageView::checkSpinner() {
    if (spinner_)
        return;
    auto spinner = makeSpinner();
    const platform::Size size = frame().size;
    spinner->setFrame({{size.width / 2 - 10, size.height / 2 - 10}, {kSpinnerSide, kSpinnerSide}});
    spinner_ = spinner;
    addSubview(spinner);
}

bool ZMLoadImageView::checkImageWithUrlString(const std::optional<std::string>& urlString,
                                              const std::optional<std::string>& placeHolder) {
    if (imageLoaded_ && urlString && *urlString == urlStringImage_)
        return true;

    std::optional<std::string> path;
    if (urlString) {
        if (std::optional<std::string> key = MD5(*urlString))
            path = ZMImageProduitLoader::sharedLoader()->imageForKey(*key);
    }
    // Only pictures that decoded go into the cache, so a file that no longer decodes is damaged: it counts
    // as absent, and the download that follows writes it again.
    std::shared_ptr<platform::Image> cached = path ? platform::Image::fromFile(*path) : nullptr;
    if (path && !cached)
        platform::reportIgnoredStoredFile(*path, "not a picture");
    if (cached) {
        urlStringImage_ = *urlString;
        imageLoaded_ = true;
        setImage(std::move(cached));
        if (spinner_)
            spinner_->stopAnimating();
        return true;
    }

    if (placeHolder)
        setImage(platform::Image::named(*placeHolder));
    imageLoaded_ = false;
    return false;
}

void ZMLoadImageView::loadImageWithUrlString(const std::optional<std::string>& urlString,
                                             const std::optional<std::string>& placeHolder) {
    if (checkImageWithUrlString(urlString, placeHolder))
        return;
    checkSpinner();
    if (!urlString || urlString->empty())
        return;
    // That download is under way or over; a failed one is not tried again until the address changes.
    if (downloadTask_ && downloadTask_->originalRequest().url() == *urlString)
        return;

    urlStringImage_ = *urlString;
    spinner_->startAnimating();
    imageLoaded_ = false;

    if (downloadTask_) {
        downloadTask_->suspend();
        downloadTask_.reset();
    }
    if (download_) {
        download_->view.reset();
        download_->endExternalWork();
        download_.reset();
    }

    // A view not owned by a shared_ptr cannot be kept alive: its download then only fills the cache.
    auto download = std::make_shared<Download>(
        std::static_pointer_cast<ZMLoadImageView>(weak_from_this().lock()), *urlString);
    // A plain GET; an address that is no URL fails in the transfer like any other failed download.
    downloadTask_ = platform::HttpSession::shared()->dataTask(
        platform::UrlRequest(*urlString),
        [download](Bytes body, std::optional<platform::HttpResponse> response,
                   std::optional<platform::Error> error) {
            platform::RunLoop::main().post(
                [download, body = std::move(body), response = std::move(response), error = std::move(error)] {
                    downloadEnded(download, body, response, error);
                });
            download->endExternalWork();
        });
    download_ = std::move(download);
    downloadTask_->resume();
}

void ZMLoadImageView::downloadEnded(const std::shared_ptr<Download>& download, const Bytes& body,
                                    const std::optional<platform::HttpResponse>& response,
                                    const std::optional<platform::Error>& error) {
    // Null when the task was suspended after its completion had already been posted.
    std::shared_ptr<ZMLoadImageView> view = std::move(download->view);

    if (!error && response && response->statusCode == 200) {
        std::shared_ptr<platform::Image> image = platform::Image::fromBytes(body);
        if (image) {
            // Cached even when no view wants it any more: the next view for that address finds it.
            if (std::optional<std::string> key = MD5(download->urlString))
                ZMImageProduitLoader::sharedLoader()->addImageWithData(body, *key);
        }
        if (view && download->urlString == view->urlStringImage_) {
            view->imageLoaded_ = true;
            if (image)
                view->setImage(std::move(image));
        }
    }
    if (view && view->spinner_)
        view->spinner_->stopAnimating();
}

void ZMLoadImageView::cancel() {
    imageLoaded_ = false;
    urlStringImage_.clear();
    if (spinner_)
        spinner_->stopAnimating();
    if (downloadTask_)
        downloadTask_->cancel();
    // The cancelled task still ends through the failure branch, which stops the spinner.
    downloadTask_.reset();
    download_.reset();
}

}  // namespace zelmora
