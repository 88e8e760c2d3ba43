// Whether the computer is inside the corporate network: the DNS suffixes of the first of the
// server, client and user profile that lists some (never merged) go to the LocationAwarnessService,
// which compares them with the primary service's DNS domain and search domains now and after
// every change. Posts LOCATION_AWARNESS_CONTROLLER_NOTIFICATION_V1 as soon as possible: 0 inside,
// 1 outside (also at once when no profile lists suffixes). Runs on the model's thread.
#pragma once

#include <deskgate/ControllerContract.h>

#include <desktop/LocationAwarness.h>

#include <memory>

class LocationAwarnessController final : public LocationAwarnessControllerInterface,
                                         public LocationAwarnessServiceProtocol {
public:
    LocationAwarnessController();
    ~LocationAwarnessController() override;
    LocationAwarnessController(const LocationAwarnessController&) = delete;
    LocationAwarnessController& operator=(const LocationAwarnessController&) = delete;

    void activate(StandaloneModelProtocol* a_model) override;
    void deactivate() override;
    // The service watches while activated with suffixes.
    bool isActive() const override { return m_serviceActive; }
    int state() const override { return m_state; }
    void setState(int a_state) { m_state = a_state; }
    void postNotification(int a_state);

    // The suffixes of the first profile that has some; empty when none has.
    static QStringList suffixesFromProfiles(const Profile* a_server, const Profile* a_client, const Profile* a_user);

    void LocationAwarnessSuffixesMatched() override;
    void LocationAwarnessSuffixesNotMatched() override;

private:
    std::unique_ptr<LocationAwarnessService> m_service;
    StandaloneModelProtocol* m_model = nullptr;
    bool m_serviceActive = false;
    int m_state = kLocationOutsideEnterprise;
};
