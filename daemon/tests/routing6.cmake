# The IPv6 route patcher: tables and the in-memory route model (unit); the kernel in a sandbox (netns).
vpn_test(daemon_routing6_unit
  SOURCES routing6_patcher_test.cpp
  LIBS daemon
  LABELS unit)

vpn_test(daemon_routing6_netns
  SOURCES routing6_netns_test.cpp
  LIBS daemon netns
  LABELS netns)
