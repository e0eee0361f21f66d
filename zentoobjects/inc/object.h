// CObject, the framework's polymorphic base with an interlocked reference count;
// CCountedPtr, the counted pointer that holds shared objects; and the class registry,
// which makes objects from class names and names the class of an object.
#pragma once
#include "UnicodeString.h"
#include <windows.h>
#include <typeinfo>

class CArchive;

class CObject
{
public:
    CObject() : m_refCount(0) {}
    // The base cannot be archived: an object that does not override this is an internal error.
    virtual void Serialize(CArchive& archive);
    virtual ~CObject() {}

    void AddRef() { InterlockedIncrement(&m_refCount); }
    // The release that brings the count to 0 destroys the object.
    void Release();
    LONG GetRefCount() const { return m_refCount; }

protected:
    CObject(const CObject&) : m_refCount(0) {}
    CObject& operator=(const CObject&) { return *this; }

private:
    volatile LONG m_refCount;
};

// Adds a reference when it takes an object and releases one when it lets go.
template <class T>
class CCountedPtr
{
public:
    CCountedPtr() : m_object(nullptr) {}
    CCountedPtr(T* object) : m_object(object) { AddRef(); }
    CCountedPtr(const CCountedPtr& other) : m_object(other.m_object) { AddRef(); }
    template <class U>
    CCountedPtr(const CCountedPtr<U>& other) : m_object(other.Get())
    {
        AddRef();
    }
    ~CCountedPtr() { ReleaseObject(); }

    CCountedPtr& operator=(const CCountedPtr& other) { return Assign(other.m_object); }
    CCountedPtr& operator=(T* object) { return Assign(object); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const T* object) const { return m_object == object; }
    bool operator!=(const T* object) const { return m_object != object; }

    void Reset() { Assign(nullptr); }

private:
    void AddRef()
    {
        if (m_object)
            m_object->AddRef();
    }
    void ReleaseObject()
    {
        T* object = m_object;
        m_object = nullptr;
        if (object)
            object->Release();
    }
    CCountedPtr& Assign(T* object)
    {
        if (object)
            object->AddRef();  // first, in case object is the one released below
        ReleaseObject();
        m_object = object;
        return *this;
    }

    T* m_object;
};

// --- class registry ---

typedef CCountedPtr<CObject> (*PFN_CREATE_OBJECT)();

// A new object of the registered class; loads the module that provides the class when
// no creator is known yet. Raises ERR_NO_MODULE_LOADED_FOR_CLASS or ERR_CANT_LOAD_DLL;
// returns null where a failure is reported instead of thrown.
CCountedPtr<CObject> CreateObject(const wchar_t* className);
// Whether the class has a creator or a providing module.
bool IsObjectClassKnown(const wchar_t* className);
// The registered class name of the object's dynamic type.
CUnicodeString GetObjectClassName(const CObject* object);

// Registration, used by modules that provide classes (typically from their init callback).
void RegisterObjectClass(const wchar_t* className, const std::type_info& type, PFN_CREATE_OBJECT creator);
void RegisterClassProvider(const wchar_t* className, const wchar_t* moduleFileName);
// Forgets a class (its creator and its type name), e.g. before its module is freed.
void UnregisterObjectClass(const wchar_t* className);

template <class T>
CCountedPtr<CObject> CreateObjectOfClass()
{
    return CCountedPtr<CObject>(new T());
}

// Registers T under className with a creator that makes it by its default constructor.
template <class T>
void RegisterObjectClass(const wchar_t* className)
{
    RegisterObjectClass(className, typeid(T), &CreateObjectOfClass<T>);
}
