# IPv4 route management on the Linux kernel in a sandbox (netns); its in-memory tests are
# daemon_routing_unit.
vpn_test(daemon_routing_netns
  SOURCES routing_netns_test.cpp
  LIBS daemon netns
  LABELS netns)

# Both families' restore on realistic tables (dhcp, ra and kernel routes, metrics, two uplinks).
vpn_test(daemon_routing_restore_netns
  SOURCES routing_restore_netns_test.cpp
  LIBS daemon netns
  LABELS netns)
