// The stand-in Foundation classes behind Foundation/Foundation.h, with the GNU runtime.

#import <Foundation/Foundation.h>

#include <objc/message.h>
#include <objc/runtime.h>

#include <map>
#include <utility>

#include "apple_events.h"

namespace {

constexpr AEEventClass kGetURL = 0x4755524C;     // 'GURL', class and ID alike
constexpr AEKeyword kDirectObject = 0x2D2D2D2D;  // '----'

struct Handler {
  id target;
  SEL selector;
};

std::map<std::pair<AEEventClass, AEEventID>, Handler>& handlers() {
  static std::map<std::pair<AEEventClass, AEEventID>, Handler> table;
  return table;
}

}  // namespace

@implementation NSObject
+ (Class)class {
  return self;
}
@end

@implementation NSString
- (const char*)UTF8String {
  return nullptr;
}
@end

@interface StandinString : NSString {
 @public
  const char* text_;
}
@end

@implementation StandinString
- (const char*)UTF8String {
  return text_;
}
@end

@implementation NSAppleEventDescriptor
- (NSAppleEventDescriptor*)paramDescriptorForKeyword:(AEKeyword)keyword {
  (void)keyword;
  return nil;
}
- (NSString*)stringValue {
  return nil;
}
@end

@interface StandinDescriptor : NSAppleEventDescriptor {
 @public
  NSAppleEventDescriptor* direct_;
  NSString* string_;
}
@end

@implementation StandinDescriptor
- (NSAppleEventDescriptor*)paramDescriptorForKeyword:(AEKeyword)keyword {
  return keyword == kDirectObject ? direct_ : nil;
}
- (NSString*)stringValue {
  return string_;
}
@end

@implementation NSAppleEventManager
+ (NSAppleEventManager*)sharedAppleEventManager {
  static NSAppleEventManager* shared = nil;
  if (shared == nil) shared = (NSAppleEventManager*)class_createInstance(self, 0);
  return shared;
}
- (void)setEventHandler:(id)handler
            andSelector:(SEL)handleEventSelector
          forEventClass:(AEEventClass)eventClass
             andEventID:(AEEventID)eventID {
  handlers()[{eventClass, eventID}] = Handler{handler, handleEventSelector};
}
@end

// The GNU runtime keeps its class tables until the process ends, which LeakSanitizer reports
// in sanitizer builds; they are the runtime's, not the bridge's.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n";
}

namespace tovrin::test::objc {
namespace {

StandinDescriptor* newDescriptor() {
  return (StandinDescriptor*)class_createInstance([StandinDescriptor class], 0);
}

}  // namespace

std::optional<Registration> registeredHandler(std::uint32_t eventClass, std::uint32_t eventID) {
  auto it = handlers().find({eventClass, eventID});
  if (it == handlers().end()) return std::nullopt;
  Registration r;
  Class cls = object_getClass(it->second.target);
  // A class object registered as handler has a metaclass as its class.
  r.handlerClass = class_isMetaClass(cls) ? class_getName((Class)it->second.target) : "";
  r.selector = sel_getName(it->second.selector);
  return r;
}

bool deliverGetURL(DirectObject direct, const char* text) {
  auto it = handlers().find({kGetURL, kGetURL});
  if (it == handlers().end()) return false;

  StandinDescriptor* event = newDescriptor();
  StandinDescriptor* reply = newDescriptor();
  StandinDescriptor* object = nullptr;
  StandinString* string = nullptr;
  if (direct != DirectObject::Missing) {
    object = newDescriptor();
    event->direct_ = object;
    if (direct == DirectObject::Text) {
      string = (StandinString*)class_createInstance([StandinString class], 0);
      string->text_ = text;
      object->string_ = string;
    }
  }

  // As the event manager does: the registered selector, sent with the event and its reply.
  Handler h = it->second;
  IMP imp = objc_msg_lookup(h.target, h.selector);
  auto send = reinterpret_cast<void (*)(id, SEL, id, id)>(reinterpret_cast<void (*)()>(imp));
  send(h.target, h.selector, event, reply);

  for (id o : {(id)event, (id)reply, (id)object, (id)string}) {
    if (o != nil) object_dispose(o);
  }
  return true;
}

}  // namespace tovrin::test::objc
