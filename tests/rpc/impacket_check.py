#!/usr/bin/python3
"""Another DCE/RPC implementation against our server: binds to SearchServer 1.0 and makes the
calls named on the command line with our NDR bodies, printing each reply's stub data in hex.

usage: impacket_check.py PORT OPNUM:HEXBODY...
"""
import sys

from impacket.dcerpc.v5 import transport
from impacket.uuid import uuidtup_to_bin

INTERFACE = ('5e1d7a62-0c3b-4f58-9a47-2b8e6d1c9f30', '1.0')


def main():
    port = int(sys.argv[1])
    rpc = transport.DCERPCTransportFactory('ncacn_ip_tcp:127.0.0.1[%d]' % port)
    dce = rpc.get_dce_rpc()
    dce.connect()
    dce.bind(uuidtup_to_bin(INTERFACE))
    for call in sys.argv[2:]:
        opnum, body = call.split(':')
        dce.call(int(opnum), bytes.fromhex(body))
        print(dce.recv().hex())
    dce.disconnect()


if __name__ == '__main__':
    main()
