// What the editor pushes into an open emulator: the window that plays the
// project implements this, and the editor finds it on its emulator window.
#pragma once

#include <QString>
#include <optional>

class BaseElement;

class EditorElementSyncTarget {
public:
    virtual ~EditorElementSyncTarget() = default;
    // The editor committed an edit to element: merge its attributes into the
    // copy and, unless attributes_only, its current state, tag and states too.
    virtual void sync_element_from_editor_model(const BaseElement& element, bool attributes_only,
                                                const std::optional<QString>& owner_page_id) = 0;
};
