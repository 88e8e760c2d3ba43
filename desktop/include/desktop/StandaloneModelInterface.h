// What the desktop client's services ask of the client model: posting a model state with its
// entries. The model registers itself at start-up; until then (and in programs without a
// model) the services' posts go nowhere.
#pragma once

#include <QVariantMap>

extern const char* const StandaloneModelErrorKey;         // "StandaloneModelError"
extern const char* const StandaloneModelAuthChallengeKey; // "StandaloneModelAuthChallengeKey"
extern const char* const StandaloneModelStateKey;         // "StandaloneModelState"
// The untrusted-server prompt: StandaloneModelErrorKey holds an NSError whose description is
// shown, StandaloneModelAuthChallengeKey the open challenge (URLAuthenticationChallengeRef).
inline constexpr int kStandaloneModelStateUntrustedServer = 4;

class StandaloneModelInterface {
public:
    // Copies the entries, adds the state and queues the model's notification.
    virtual void postNotification(int a_state, const QVariantMap& a_entries) = 0;

protected:
    ~StandaloneModelInterface() = default;
};

// Not owned; the model unregisters (null) before it goes.
void registerStandaloneModel(StandaloneModelInterface* a_model);
StandaloneModelInterface* registeredStandaloneModel();
