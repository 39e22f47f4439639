#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vokra_renderer {

// A source's record of its live instances. An instance draws the source's buffers and points at
// it without owning it, and the two may be destroyed in any order: when the source goes first it
// detaches every live instance (Instance::DetachFromSource), which then draws nothing and no
// longer touches the source.
template <typename Instance>
class InstanceLinks {
public:
    InstanceLinks() = default;
    InstanceLinks(const InstanceLinks&) = delete;
    InstanceLinks& operator=(const InstanceLinks&) = delete;
    ~InstanceLinks() { DetachAll(); }

    void Add(Instance* instance) { _live.push_back(instance); }
    void Remove(Instance* instance) { _live.erase(std::remove(_live.begin(), _live.end(), instance), _live.end()); }
    int32_t Count() const { return static_cast<int32_t>(_live.size()); }
    const std::vector<Instance*>& Live() const { return _live; }

    // Called first thing by the source's destructor, while its buffers still exist.
    void DetachAll() {
        for (Instance* instance : std::exchange(_live, {})) instance->DetachFromSource();
    }

private:
    std::vector<Instance*> _live;
};

}  // namespace vokra_renderer
