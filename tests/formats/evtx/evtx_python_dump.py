"""Prints, one JSON object a line, what python3-evtx reads from each record of an EVTX file:
the record header's number and the System and EventData/UserData fields that evtkit maps."""
import json
import sys
import xml.etree.ElementTree as ElementTree

from Evtx.Evtx import Evtx

NS = "{http://schemas.microsoft.com/win/2004/08/events/event}"


def text_of(element):
    return "".join(element.itertext()) if element is not None else None


def main(path):
    with Evtx(path) as log:
        for record in log.records():
            root = ElementTree.fromstring(record.xml())
            system = root.find(NS + "System")
            provider = system.find(NS + "Provider")
            event_id = system.find(NS + "EventID")
            security = system.find(NS + "Security")
            data = []
            event_data = root.find(NS + "EventData")
            user_data = root.find(NS + "UserData")
            if event_data is not None:
                data = [text_of(item) for item in event_data if item.tag != NS + "Binary"]
            elif user_data is not None and len(user_data):
                data = [text_of(item) for item in user_data[0]]
            print(json.dumps({
                "record": record.record_num(),
                "eventId": text_of(event_id),
                "qualifiers": event_id.get("Qualifiers"),
                "provider": provider.get("Name"),
                "eventSourceName": provider.get("EventSourceName"),
                "computer": text_of(system.find(NS + "Computer")),
                "recordId": text_of(system.find(NS + "EventRecordID")),
                "userId": security.get("UserID") if security is not None else None,
                "data": data,
            }))


if __name__ == "__main__":
    main(sys.argv[1])
