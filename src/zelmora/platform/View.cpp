#include "zelmora/platform/View.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "zelmora/platform/Log.h"
#include "zelmora/platform/RunLoop.h"

namespace zelmora::platform {

namespace {

constexpr double kMinimumHitAlpha = 0.01;

View::HierarchyObserver& hierarchyObserver() {
    static View::HierarchyObserver observer;
    return observer;
}

void notifyHierarchy(View& parent, View& child, bool added) {
    // A copy: the observer may replace itself while it runs.
    if (auto observer = hierarchyObserver()) {
        observer(parent, child, added);
    }
}

// The views one animation block set, each with the root it sat under when the block ended.
struct AnimatedView {
    std::weak_ptr<View> view;
    std::uint64_t generation = 0;
    std::weak_ptr<View> root;
    bool hadRoot = false;
};

struct AnimationRecording {
    std::vector<AnimatedView> views;
    std::unordered_set<const View*> seen;
};

// The block running now; blocks may nest, each records its own views.
AnimationRecording* currentRecording = nullptr;

std::shared_ptr<View> rootOf(const std::shared_ptr<View>& view) {
    std::shared_ptr<View> root = view;
    while (auto parent = root->superview()) {
        root = std::move(parent);
    }
    return root;
}

// One axis of an autoresizing layout: the parent's length changed by delta.
void resizeAxis(double& origin, double& length, double delta, bool flexibleLeading, bool flexibleLength,
                bool flexibleTrailing) {
    const int flexibleParts = int(flexibleLeading) + int(flexibleLength) + int(flexibleTrailing);
    if (flexibleParts == 0 || delta == 0) {
        return;
    }
    const double share = delta / flexibleParts;
    if (flexibleLeading) {
        origin += share;
    }
    if (flexibleLength) {
        length = std::max(0.0, length + share);
    }
}

}  // namespace

std::shared_ptr<View> View::create(Rect frame) {
    return std::shared_ptr<View>(new View(frame));
}

void View::setFrame(Rect frame) {
    noteAnimated();
    const Size oldSize = frame_.size;
    frame_ = frame;
    if (oldSize != frame_.size) {
        layoutSubviews(oldSize);
    }
}

void View::setAlpha(double alpha) {
    noteAnimated();
    alpha_ = alpha;
}

void View::layoutSubviews(Size oldSize) {
    const double dx = frame_.size.width - oldSize.width;
    const double dy = frame_.size.height - oldSize.height;
    // A copy: a subview's own layout may not change this list, but an observer or a subclass could.
    const auto children = subviews_;
    for (const auto& child : children) {
        const unsigned mask = child->autoresizingMask();
        if (mask == kAutoresizingNone) {
            continue;
        }
        Rect next = child->frame();
        resizeAxis(next.origin.x, next.size.width, dx, mask & kFlexibleLeftMargin, mask & kFlexibleWidth,
                   mask & kFlexibleRightMargin);
        resizeAxis(next.origin.y, next.size.height, dy, mask & kFlexibleTopMargin, mask & kFlexibleHeight,
                   mask & kFlexibleBottomMargin);
        if (next != child->frame()) {
            child->setFrame(next);
        }
    }
}

void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view) {
        return;
    }
    // A view inside itself or inside its own subtree would make a cycle that no one could free.
    if (view.get() == this) {
        logDiagnosticf("%s refuses to put a view (%s) inside itself", "zelmora::platform::View::addSubview",
                       view->kind());
        return;
    }
    for (auto ancestor = superview(); ancestor; ancestor = ancestor->superview()) {
        if (ancestor == view) {
            logDiagnosticf("%s refuses to put a view (%s) inside its own subview",
                           "zelmora::platform::View::addSubview", view->kind());
            return;
        }
    }
    // Held here: leaving the earlier parent may drop its last other owner.
    const std::shared_ptr<View> child = view;
    child->removeFromSuperview();
    subviews_.push_back(child);
    child->superview_ = weak_from_this();
    notifyHierarchy(*this, *child, true);
}

void View::removeFromSuperview() {
    const std::shared_ptr<View> parent = superview_.lock();
    superview_.reset();
    if (!parent) {
        return;
    }
    auto& siblings = parent->subviews_;
    const auto found = std::find_if(siblings.begin(), siblings.end(),
                                    [this](const auto& sibling) { return sibling.get() == this; });
    if (found == siblings.end()) {
        return;
    }
    // Keeps this view alive while the observer hears of it.
    const std::shared_ptr<View> self = std::move(*found);
    siblings.erase(found);
    notifyHierarchy(*parent, *self, false);
}

Rect View::frameInRoot() const {
    Rect rect = frame_;
    for (auto parent = superview(); parent; parent = parent->superview()) {
        rect.origin.x += parent->frame_.origin.x;
        rect.origin.y += parent->frame_.origin.y;
    }
    return rect;
}

std::shared_ptr<View> View::hitTest(Point point) {
    if (hidden_ || alpha_ < kMinimumHitAlpha || !userInteractionEnabled_ || !bounds().contains(point)) {
        return nullptr;
    }
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto& child = *it;
        const Point inChild{point.x - child->frame_.origin.x, point.y - child->frame_.origin.y};
        if (!child->isHidden() && child->alpha() >= kMinimumHitAlpha && child->userInteractionEnabled() &&
            child->bounds().contains(inChild)) {
            // The frontmost child under the point takes the touch or hands it up; those behind it never see
            // it.
            if (auto hit = child->hitTest(inChild)) {
                return hit;
            }
            return takesTouches() ? weak_from_this().lock() : nullptr;
        }
    }
    return takesTouches() ? weak_from_this().lock() : nullptr;
}

bool View::tapAt(Point point) {
    const auto hit = hitTest(point);
    if (!hit) {
        return false;
    }
    hit->touchUpInside();
    return true;
}

void View::noteAnimated() {
    AnimationRecording* recording = currentRecording;
    if (recording == nullptr || !recording->seen.insert(this).second) {
        return;
    }
    auto self = weak_from_this().lock();
    if (!self) {
        return;
    }
    recording->views.push_back({self, ++animationGeneration_, {}, false});
}

void View::animate(double duration, const std::function<void()>& animations,
                   std::function<void(bool finished)> completion) {
    AnimationRecording recording;
    {
        // Restores the outer block's recording even if this block throws.
        struct Scope {
            AnimationRecording* outer;
            explicit Scope(AnimationRecording* inner) : outer(currentRecording) { currentRecording = inner; }
            ~Scope() { currentRecording = outer; }
        } scope(&recording);
        if (animations) {
            animations();
        }
    }
    if (!completion) {
        return;
    }
    for (auto& animated : recording.views) {
        if (auto view = animated.view.lock()) {
            auto root = rootOf(view);
            animated.hadRoot = root != view;
            animated.root = root;
        }
    }
    RunLoop::main().performAfter(
        std::max(0.0, duration), [views = std::move(recording.views), completion = std::move(completion)] {
            completion(std::all_of(views.begin(), views.end(), [](const AnimatedView& animated) {
                const auto view = animated.view.lock();
                // Gone, replaced by a newer animation, or out of the window it was animated in.
                return view && view->animationGeneration_ == animated.generation &&
                       (!animated.hadRoot || rootOf(view) == animated.root.lock());
            }));
        });
}

void View::setHierarchyObserver(HierarchyObserver observer) {
    hierarchyObserver() = std::move(observer);
}

}  // namespace zelmora::platform
