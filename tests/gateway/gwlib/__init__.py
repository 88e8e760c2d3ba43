"""Fake access gateway: portal, tunnel request, framing and a PPP peer, for tests only."""
