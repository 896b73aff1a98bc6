#!/usr/bin/python3
"""Announces one _wd-command-api._tcp service with python3-zeroconf, an mDNS stack that is not ours.

usage: zeroconf_announce.py NAME PORT SECONDS ADDRESS [ADDRESS...]
Prints "announced NAME" once registered; withdraws the service after SECONDS or on SIGTERM.
"""
import signal
import sys
import threading

from zeroconf import InterfaceChoice, IPVersion, ServiceInfo, Zeroconf

name, port, seconds, addresses = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: done.set())

zc = Zeroconf(interfaces=InterfaceChoice.All, ip_version=IPVersion.All)
info = ServiceInfo("_wd-command-api._tcp.local.", f"{name}._wd-command-api._tcp.local.", port=port,
                   server=f"{name}.local.", parsed_addresses=addresses)
zc.register_service(info)
print("announced", name, flush=True)
done.wait(seconds)
zc.unregister_service(info)
zc.close()
