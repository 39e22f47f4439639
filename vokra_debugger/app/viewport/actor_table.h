#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "vokra_core/utils/spare_room.h"

namespace vokra::dbg {

// The actors of one kind by id, and how many of them the budget left without a drawing: what
// the rooms of rigid and of deformable actors share.
template <typename Record>
class ActorTable {
public:
    Record* Find(int32_t id) {
        const auto found = _actors.find(id);
        return found == _actors.end() ? nullptr : &found->second;
    }
    const Record* Find(int32_t id) const {
        const auto found = _actors.find(id);
        return found == _actors.end() ? nullptr : &found->second;
    }
    size_t GetCount() const { return _actors.size(); }
    size_t GetNotDrawnCount() const { return _notDrawn; }
    template <typename Fn>
    void ForEach(Fn&& fn) {
        for (auto& [id, actor] : _actors) fn(id, actor);
    }

protected:
    // Hands the actor to release, then takes it out; false when the id names none.
    template <typename Release>
    bool Erase(int32_t id, Release&& release) {
        const auto found = _actors.find(id);
        if (found == _actors.end()) return false;
        release(found->second);
        if (found->second.notDrawn) --_notDrawn;
        _actors.erase(found);
        ReleaseSpareBuckets(_actors);
        return true;
    }
    // After each actor was released: the table is left empty, without the room a large scene
    // took.
    void EraseAll() {
        _actors.clear();
        ReleaseSpareBuckets(_actors);
        _notDrawn = 0;
    }

    std::unordered_map<int32_t, Record> _actors;
    size_t _notDrawn = 0;
};

}  // namespace vokra::dbg
