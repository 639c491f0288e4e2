// The desktop hands a link of our scheme to the running program as a get-URL Apple event.

#import <Foundation/Foundation.h>

#include "link/handle_url.h"
#include "link/url_bridge.h"

// Four-character codes of the Apple Event Manager, spelled out so that Foundation alone is
// enough: 'GURL' is both the event class and the event ID of a get-URL event, and '----' is the
// keyword of an event's direct object.
static const AEEventClass kGetURLClass = 0x4755524C;
static const AEEventID kGetURLID = 0x4755524C;
static const AEKeyword kDirectObject = 0x2D2D2D2D;

@interface GoPasser : NSObject
+ (void)handleGetURLEvent:(NSAppleEventDescriptor*)event
           withReplyEvent:(NSAppleEventDescriptor*)reply;
@end

@implementation GoPasser
// The shape the event manager documents for a handler: the event, and its reply, which is never
// answered here.
+ (void)handleGetURLEvent:(NSAppleEventDescriptor*)event
           withReplyEvent:(NSAppleEventDescriptor*)reply {
  (void)reply;
  // Messages to nil give nil: an event without a direct object, or one whose object holds no
  // text, arrives as a null pointer, which handleLinkURL takes as an empty message.
  NSAppleEventDescriptor* direct = [event paramDescriptorForKeyword:kDirectObject];
  tovrin::link::handleLinkURL([[direct stringValue] UTF8String]);
}
@end

namespace tovrin::link {

void startURLHandler() {
  [[NSAppleEventManager sharedAppleEventManager] setEventHandler:[GoPasser class]
                                                     andSelector:@selector(handleGetURLEvent:withReplyEvent:)
                                                   forEventClass:kGetURLClass
                                                      andEventID:kGetURLID];
}

}  // namespace tovrin::link
