// A stand-in for the few Foundation declarations that the URL-event bridge uses, so that the
// bridge compiles and runs on Linux with the GNU Objective-C runtime. Written from what the
// bridge needs; only the names and signatures it calls match the real framework. Tests only.
#pragma once

#include <objc/objc.h>
#include <stdint.h>

typedef uint32_t AEEventClass;
typedef uint32_t AEEventID;
typedef uint32_t AEKeyword;

__attribute__((objc_root_class))
@interface NSObject {
  Class isa;
}
+ (Class)class;
@end

@interface NSString : NSObject
- (const char*)UTF8String;
@end

@interface NSAppleEventDescriptor : NSObject
- (NSAppleEventDescriptor*)paramDescriptorForKeyword:(AEKeyword)keyword;
- (NSString*)stringValue;
@end

@interface NSAppleEventManager : NSObject
+ (NSAppleEventManager*)sharedAppleEventManager;
- (void)setEventHandler:(id)handler
            andSelector:(SEL)handleEventSelector
          forEventClass:(AEEventClass)eventClass
             andEventID:(AEEventID)eventID;
@end
